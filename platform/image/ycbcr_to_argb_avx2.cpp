#include <immintrin.h>

#include "platform/image/ycbcr_folded_terms.h"
#include "platform/image/ycbcr_to_argb.h"

namespace vyn::image {
namespace {

// Byte orders a step writes: blue first or red first with alpha last, or any
// other permute map through one more shuffle.
enum class order_form { bgra, rgba, any };

// Rows at least this long may stream their output (the 2160-line picture's do).
constexpr size_t stream_pixels = 1024;

// Where a step's 32 source bytes (Cb, Y0, Cr, Y1 a pair) come from, the first
// lane taking pairs 0-1 and 4-5, the second 2-3 and 6-7, so that the final
// 16-bit interleave yields pixels 0-7 and 8-15 as whole registers: a 4:2:2
// row, or a luma row and its interleaved chroma row. `pairs` gives the 4:2:2
// bytes of the n pixels from p (their whole pairs) for the portable row.
struct packed_422_source {
    const uint8_t* s;
    __m256i step(size_t p) const {
        return _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * p)),
                                        _MM_SHUFFLE(3, 1, 2, 0));
    }
    const uint8_t* pairs(size_t p, size_t, uint8_t*) const { return s + 2 * p; }
};

// Byte b of lane L of a step holds byte b % 4 of pair 2L + (b / 4 & 1) + 4 (b / 8):
// Cb, Y0, Cr, Y1 are chroma byte 2P, luma byte 2P, chroma byte 2P + 1, luma byte
// 2P + 1. The tables pick them from sixteen luma and sixteen chroma bytes loaded
// into both lanes (-128: the byte comes from the other table).
struct semi_planar_places {
    alignas(32) int8_t luma[32], chroma[32];
    constexpr semi_planar_places() : luma{}, chroma{} {
        for (int i = 0; i < 32; ++i) {
            const int lane = i / 16, b = i % 16, pair = 2 * lane + (b / 4 & 1) + 4 * (b / 8), part = b % 4;
            const int8_t at = static_cast<int8_t>(2 * pair + part / 2);
            luma[i] = part % 2 ? at : int8_t{-128};
            chroma[i] = part % 2 ? int8_t{-128} : at;
        }
    }
};
constexpr semi_planar_places semi_planar_places_table;

struct semi_planar_source {
    const uint8_t* y;
    const uint8_t* cbcr;
    __m256i luma_places = _mm256_load_si256(reinterpret_cast<const __m256i*>(semi_planar_places_table.luma));
    __m256i chroma_places = _mm256_load_si256(reinterpret_cast<const __m256i*>(semi_planar_places_table.chroma));
    static __m256i both_lanes(const uint8_t* p) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    __m256i step(size_t p) const {
        return _mm256_or_si256(_mm256_shuffle_epi8(both_lanes(y + p), luma_places),
                               _mm256_shuffle_epi8(both_lanes(cbcr + p), chroma_places));
    }
    // buffer: room for the 4:2:2 bytes of 16 pixels.
    const uint8_t* pairs(size_t p, size_t n, uint8_t* buffer) const {
        for (size_t i = 0; i < (n + 1) / 2; ++i) {
            buffer[4 * i] = cbcr[p + 2 * i];
            buffer[4 * i + 1] = y[p + 2 * i];
            buffer[4 * i + 2] = cbcr[p + 2 * i + 1];
            buffer[4 * i + 3] = 2 * i + 1 < n ? y[p + 2 * i + 1] : 0;
        }
        return buffer;
    }
};

// Sixteen pixels (eight pairs) a step, one pair per 32-bit lane: each pair's
// chroma terms are computed once for both of its pixels, the biases and the
// rounding folded into one constant per channel. The sums are the portable
// kernel's 32-bit values, so the bytes are the same.
template <bool clamp, order_form form, class Source>
void convert(const Source& src, uint8_t* d, size_t pixels, const ycbcr_to_argb_conversion& c,
             const uint8_t permute[4], uint8_t alpha, bool may_stream) {
    const __m256i lo = _mm256_set1_epi16(static_cast<int16_t>(c.cbcr_min | c.y_min << 8));
    const __m256i hi = _mm256_set1_epi16(static_cast<int16_t>(c.cbcr_max | c.y_max << 8));
    const __m256i chroma_words = _mm256_set1_epi32(0x00FF00FF);
    // Words (Cb, Cr) of a pair times k_r/k_g/k_b give each channel's chroma term,
    // words (Y0, Y1) times k_y0/k_y1 the luma term of either pixel.
    const ycbcr_folded_terms f = folded_terms(c);
    const __m256i k_r = _mm256_set1_epi32(f.k_r), k_g = _mm256_set1_epi32(f.k_g), k_b = _mm256_set1_epi32(f.k_b);
    const __m256i k_y0 = _mm256_set1_epi32(f.k_y0), k_y1 = _mm256_set1_epi32(f.k_y1);
    const __m256i base_r = _mm256_set1_epi32(f.base_r), base_g = _mm256_set1_epi32(f.base_g),
                  base_b = _mm256_set1_epi32(f.base_b);
    const __m256i alpha16 = _mm256_set1_epi16(alpha);
    // After the packs a lane holds, for two channels, pixels 0 2 4 6 1 3 5 7 of its
    // eight (as bytes 0-7 and 8-15): put them in pixel order, channel pairs interleaved.
    const __m256i order = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15));
    // For any other map: pixels are assembled as B, G, R, A, then byte i takes channel permute[i].
    alignas(16) int8_t from_bgra[16];
    for (int q = 0; q < 4; ++q)
        for (int i = 0; i < 4; ++i) from_bgra[4 * q + i] = static_cast<int8_t>(4 * q + (3 - (permute[i] & 3)));
    const __m256i reorder = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(from_bgra)));

    auto step = [&](size_t p, __m256i& low, __m256i& high) {
        __m256i v = src.step(p);
        if constexpr (clamp) v = _mm256_min_epu8(_mm256_max_epu8(v, lo), hi);
        const __m256i cbcr = _mm256_and_si256(v, chroma_words);
        const __m256i y01 = _mm256_srli_epi16(v, 8);
        const __m256i l0 = _mm256_madd_epi16(y01, k_y0), l1 = _mm256_madd_epi16(y01, k_y1);
        const __m256i tr = _mm256_add_epi32(_mm256_madd_epi16(cbcr, k_r), base_r);
        const __m256i tg = _mm256_sub_epi32(base_g, _mm256_madd_epi16(cbcr, k_g));
        const __m256i tb = _mm256_add_epi32(_mm256_madd_epi16(cbcr, k_b), base_b);
        auto channel = [&](__m256i t) {
            return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(l0, t), 13),
                                      _mm256_srai_epi32(_mm256_add_epi32(l1, t), 13));
        };
        const __m256i r = channel(tr), g = channel(tg), b = channel(tb);
        const __m256i first = _mm256_shuffle_epi8(_mm256_packus_epi16(form == order_form::rgba ? r : b, g), order);
        const __m256i second = _mm256_shuffle_epi8(_mm256_packus_epi16(form == order_form::rgba ? b : r, alpha16), order);
        low = _mm256_unpacklo_epi16(first, second);
        high = _mm256_unpackhi_epi16(first, second);
        if constexpr (form == order_form::any) {
            low = _mm256_shuffle_epi8(low, reorder);
            high = _mm256_shuffle_epi8(high, reorder);
        }
    };
    alignas(32) uint8_t gathered[32];
    size_t p = 0;
    // Long rows of a large picture go straight to memory in whole cache lines
    // once the destination is line-aligned (a head of even pixels through the
    // portable row gets it there): that picture leaves the caches anyway, and
    // whole-line streaming skips reading the lines before writing them. The
    // fence orders them before whatever signals the row done.
    const size_t head = (64 - (reinterpret_cast<uintptr_t>(d) & 63)) % 64 / 4;
    if (may_stream && pixels >= stream_pixels && (reinterpret_cast<uintptr_t>(d) & 7) == 0) {
        if (head) ycbcr_422_to_argb_row_portable(src.pairs(0, head, gathered), d, head, c, permute, alpha);
        for (p = head; p + 16 <= pixels; p += 16) {
            __m256i low, high;
            step(p, low, high);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 4 * p), low);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 4 * p + 32), high);
        }
        _mm_sfence();
    }
    for (; p + 16 <= pixels; p += 16) {
        __m256i low, high;
        step(p, low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * p), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * p + 32), high);
    }
    if (p < pixels)
        ycbcr_422_to_argb_row_portable(src.pairs(p, pixels - p, gathered), d + 4 * p, pixels - p, c, permute, alpha);
}

template <bool clamp, class Source>
void convert_in_order(const Source& src, uint8_t* d, size_t pixels, const ycbcr_to_argb_conversion& c,
                      const uint8_t permute[4], uint8_t alpha, bool may_stream) {
    const int map = (permute[0] & 3) << 6 | (permute[1] & 3) << 4 | (permute[2] & 3) << 2 | (permute[3] & 3);
    if (map == (3 << 6 | 2 << 4 | 1 << 2))
        convert<clamp, order_form::bgra>(src, d, pixels, c, permute, alpha, may_stream);
    else if (map == (1 << 6 | 2 << 4 | 3 << 2))
        convert<clamp, order_form::rgba>(src, d, pixels, c, permute, alpha, may_stream);
    else
        convert<clamp, order_form::any>(src, d, pixels, c, permute, alpha, may_stream);
}

template <class Source>
void convert_source(const Source& src, uint8_t* d, size_t pixels, const ycbcr_to_argb_conversion& c,
                    const uint8_t permute[4], uint8_t alpha, bool may_stream) {
    // Full-range limits clamp nothing.
    if (c.y_min == 0 && c.cbcr_min == 0 && c.y_max == 255 && c.cbcr_max == 255)
        convert_in_order<false>(src, d, pixels, c, permute, alpha, may_stream);
    else
        convert_in_order<true>(src, d, pixels, c, permute, alpha, may_stream);
}

}  // namespace

void ycbcr_422_to_argb_row_avx2(const uint8_t* s, uint8_t* d, size_t pixels, const ycbcr_to_argb_conversion& c,
                                const uint8_t permute[4], uint8_t alpha) {
    convert_source(packed_422_source{s}, d, pixels, c, permute, alpha, false);
}

void ycbcr_420sp_to_argb_row_avx2(const uint8_t* y, const uint8_t* cbcr, uint8_t* d, size_t pixels,
                                  const ycbcr_to_argb_conversion& c, const uint8_t permute[4], uint8_t alpha,
                                  bool may_stream) {
    convert_source(semi_planar_source{y, cbcr}, d, pixels, c, permute, alpha, may_stream);
}

}  // namespace vyn::image
