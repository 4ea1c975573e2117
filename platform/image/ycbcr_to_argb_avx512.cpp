#include "platform/compiler/avx512_intrinsics.h"

#include "platform/image/ycbcr_folded_terms.h"
#include "platform/image/ycbcr_to_argb.h"

namespace vyn::image {
namespace {

// Pixel 8L + j of a step sits at byte 16L + (j & 1) * 4 + j / 2 of the packed
// channels; four bytes a pixel, sixteen pixels a row of the table.
struct places {
    alignas(64) uint8_t at[2][64];
    constexpr places() : at{} {
        for (int q = 0; q < 32; ++q)
            for (int i = 0; i < 4; ++i)
                at[q / 16][4 * (q % 16) + i] = static_cast<uint8_t>(16 * (q / 8) + (q % 8 & 1) * 4 + q % 8 / 2);
    }
};
constexpr places pixel_places_table;
constexpr const uint8_t (&pixel_places)[2][64] = pixel_places_table.at;

// Rows at least this long stream their output (the 1080-line picture's rows do).
constexpr size_t stream_pixels = 1024;

// Thirty-two pixels (sixteen pairs) a step with the AVX2 kernel's arithmetic,
// one pair per 32-bit lane, so the same bytes. The packs leave each 128-bit lane
// with its eight pixels in the order 0 2 4 6 1 3 5 7; one two-table byte permute
// per sixteen pixels puts them in order and in the caller's channel map at once.
// The ragged right end runs the same step under masks.
// Where a step's 64 source bytes (Cb, Y0, Cr, Y1 a pair) come from: a 4:2:2
// row, or a luma row and its interleaved chroma row, put together by one
// two-table byte permute. `part` reads the pairs of its n pixels only.
struct packed_422_source {
    const uint8_t* s;
    __m512i whole(size_t p) const { return _mm512_loadu_si512(s + 2 * p); }
    __m512i part(size_t p, size_t n) const {
        return _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, static_cast<unsigned>((n + 1) / 2 * 4)), s + 2 * p);
    }
};

struct semi_planar_source {
    const uint8_t* y;
    const uint8_t* cbcr;
    __m512i order;  // byte 2j: chroma byte j (second table), byte 2j + 1: luma byte j
    __m512i join(__m256i luma, __m256i chroma) const {
        return _mm512_permutex2var_epi8(_mm512_castsi256_si512(luma), order, _mm512_castsi256_si512(chroma));
    }
    __m512i whole(size_t p) const {
        return join(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + p)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cbcr + p)));
    }
    __m512i part(size_t p, size_t n) const {
        return join(_mm256_maskz_loadu_epi8(_bzhi_u32(~0u, static_cast<unsigned>(n)), y + p),
                    _mm256_maskz_loadu_epi8(_bzhi_u32(~0u, static_cast<unsigned>((n + 1) / 2 * 2)), cbcr + p));
    }
};

struct semi_planar_order {
    alignas(64) uint8_t at[64];
    constexpr semi_planar_order() : at{} {
        for (int j = 0; j < 32; ++j) {
            at[2 * j] = static_cast<uint8_t>(64 + j);
            at[2 * j + 1] = static_cast<uint8_t>(j);
        }
    }
};
constexpr semi_planar_order semi_planar_order_table;

template <bool clamp, class Source>
void convert(const Source& src, uint8_t* d, size_t pixels, const ycbcr_to_argb_conversion& c,
             const uint8_t permute[4], uint8_t alpha, bool may_stream = true) {
    const __m512i lo = _mm512_set1_epi16(static_cast<int16_t>(c.cbcr_min | c.y_min << 8));
    const __m512i hi = _mm512_set1_epi16(static_cast<int16_t>(c.cbcr_max | c.y_max << 8));
    const __m512i chroma_words = _mm512_set1_epi32(0x00FF00FF);
    // Words (Cb, Cr) of a pair times k_r/k_g/k_b give each channel's chroma term,
    // words (Y0, Y1) times k_y0/k_y1 the luma term of either pixel.
    const ycbcr_folded_terms f = folded_terms(c);
    const __m512i k_r = _mm512_set1_epi32(f.k_r), k_g = _mm512_set1_epi32(f.k_g), k_b = _mm512_set1_epi32(f.k_b);
    const __m512i k_y0 = _mm512_set1_epi32(f.k_y0), k_y1 = _mm512_set1_epi32(f.k_y1);
    const __m512i base_r = _mm512_set1_epi32(f.base_r), base_g = _mm512_set1_epi32(f.base_g),
                  base_b = _mm512_set1_epi32(f.base_b);
    const __m512i alpha16 = _mm512_set1_epi16(alpha);
    // Blue and green come from one register, red and alpha from the other (bit 6
    // of an index, the second channel of a register eight bytes further): byte i
    // of a pixel takes the channel permute[i] of that pixel's place.
    uint32_t offsets = 0;
    for (int i = 0; i < 4; ++i) {
        const int channel = permute[i] & 3;
        offsets |= static_cast<uint32_t>((channel <= 1 ? 64 : 0) + (channel % 2 == 0 ? 8 : 0)) << 8 * i;
    }
    const __m512i spread = _mm512_set1_epi32(static_cast<int32_t>(offsets));
    const __m512i index0 = _mm512_add_epi8(_mm512_load_si512(pixel_places[0]), spread);
    const __m512i index1 = _mm512_add_epi8(_mm512_load_si512(pixel_places[1]), spread);

    auto step = [&](__m512i v, __m512i& low, __m512i& high) {
        if constexpr (clamp) v = _mm512_min_epu8(_mm512_max_epu8(v, lo), hi);
        const __m512i cbcr = _mm512_and_si512(v, chroma_words);
        const __m512i y01 = _mm512_srli_epi16(v, 8);
        const __m512i l0 = _mm512_madd_epi16(y01, k_y0), l1 = _mm512_madd_epi16(y01, k_y1);
        const __m512i tr = _mm512_add_epi32(_mm512_madd_epi16(cbcr, k_r), base_r);
        const __m512i tg = _mm512_sub_epi32(base_g, _mm512_madd_epi16(cbcr, k_g));
        const __m512i tb = _mm512_add_epi32(_mm512_madd_epi16(cbcr, k_b), base_b);
        auto channel = [&](__m512i t) {
            return _mm512_packs_epi32(_mm512_srai_epi32(_mm512_add_epi32(l0, t), 13),
                                      _mm512_srai_epi32(_mm512_add_epi32(l1, t), 13));
        };
        const __m512i bg = _mm512_packus_epi16(channel(tb), channel(tg));
        const __m512i ra = _mm512_packus_epi16(channel(tr), alpha16);
        low = _mm512_permutex2var_epi8(bg, index0, ra);
        high = _mm512_permutex2var_epi8(bg, index1, ra);
    };

    size_t p = 0;
    // Long rows go straight to memory in whole cache lines once the destination
    // is line-aligned (a head of even pixels gets it there): a picture this size
    // leaves the caches anyway, and whole-line streaming skips reading the lines
    // before writing them. The fence orders them before whatever signals the row done.
    const size_t head = (64 - (reinterpret_cast<uintptr_t>(d) & 63)) % 64 / 4;
    if (may_stream && pixels >= stream_pixels && (reinterpret_cast<uintptr_t>(d) & 7) == 0) {
        if (head) {
            __m512i low, high;
            step(src.part(0, head), low, high);
            _mm512_mask_storeu_epi8(d, _bzhi_u64(~0ull, static_cast<unsigned>(4 * head)), low);
            p = head;
        }
        for (; p + 32 <= pixels; p += 32) {
            __m512i low, high;
            step(src.whole(p), low, high);
            _mm512_stream_si512(reinterpret_cast<__m512i*>(d + 4 * p), low);
            _mm512_stream_si512(reinterpret_cast<__m512i*>(d + 4 * p + 64), high);
        }
        _mm_sfence();
    }
    for (; p + 32 <= pixels; p += 32) {
        __m512i low, high;
        step(src.whole(p), low, high);
        _mm512_storeu_si512(d + 4 * p, low);
        _mm512_storeu_si512(d + 4 * p + 64, high);
    }
    if (p < pixels) {
        // 1-31 pixels: their pairs' source bytes (an odd last pixel reads its whole
        // pair, as the portable kernel does) and exactly their output bytes.
        const size_t left = pixels - p;
        const __mmask64 out_low = _bzhi_u64(~0ull, static_cast<unsigned>(left >= 16 ? 64 : 4 * left));
        const __mmask64 out_high = _bzhi_u64(~0ull, static_cast<unsigned>(left > 16 ? 4 * (left - 16) : 0));
        __m512i low, high;
        step(src.part(p, left), low, high);
        _mm512_mask_storeu_epi8(d + 4 * p, out_low, low);
        _mm512_mask_storeu_epi8(d + 4 * p + 64, out_high, high);
    }
}

}  // namespace

void ycbcr_422_to_argb_row_avx512(const uint8_t* s, uint8_t* d, size_t pixels, const ycbcr_to_argb_conversion& c,
                                  const uint8_t permute[4], uint8_t alpha) {
    // Full-range limits clamp nothing.
    const packed_422_source src{s};
    if (c.y_min == 0 && c.cbcr_min == 0 && c.y_max == 255 && c.cbcr_max == 255)
        convert<false>(src, d, pixels, c, permute, alpha);
    else
        convert<true>(src, d, pixels, c, permute, alpha);
}

void ycbcr_420sp_to_argb_row_avx512(const uint8_t* y, const uint8_t* cbcr, uint8_t* d, size_t pixels,
                                    const ycbcr_to_argb_conversion& c, const uint8_t permute[4], uint8_t alpha,
                                    bool may_stream) {
    const semi_planar_source src{y, cbcr, _mm512_load_si512(semi_planar_order_table.at)};
    if (c.y_min == 0 && c.cbcr_min == 0 && c.y_max == 255 && c.cbcr_max == 255)
        convert<false>(src, d, pixels, c, permute, alpha, may_stream);
    else
        convert<true>(src, d, pixels, c, permute, alpha, may_stream);
}

}  // namespace vyn::image
