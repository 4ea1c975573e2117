/*
 * Converts UYVY rows thirty-two pixels at a time with AVX-512, calling no narrower kernel for the
 * remainder. Each family has one step that does the arithmetic and the final byte permute; the
 * main loop feeds it full registers and the row end feeds it masked loads. The permute indices
 * come from tables built at compile time, which rely on the byte order that the per-lane packs
 * leave behind.
 */
#include "platform/compiler/avx512_intrinsics.h"

#include "codecs/tavicor/output/uyvy_rgb_rows.h"

namespace vyn::tavicor {
namespace {

using namespace rgb_rows_detail;

// Thirty-two pixels a step with the narrower kernels' arithmetic, so the same
// bytes. Each 128-bit lane L ends with two channels of pixels 8L..8L+7 as bytes
// 0-7 and 8-15 of a register; one two-table byte permute per output register
// interleaves them (bit 6 of an index picks the second register). The ragged
// right end runs the same step under masks, pairs only: an odd last pixel is
// left as it was.

// Index of pixel q's byte in its register's lane: 16 (q / 8) + q % 8.
constexpr uint8_t place(int q) { return static_cast<uint8_t>(16 * (q / 8) + q % 8); }

// Holds each pixel's place four times, one for each output byte; alpha_row adds the channel
// offsets. The 64-byte alignment is required by the aligned loads that read the table.
struct four_byte_places {
    alignas(64) uint8_t at[2][64];
    constexpr four_byte_places() : at{} {
        for (int q = 0; q < 32; ++q)
            for (int i = 0; i < 4; ++i) at[q / 16][4 * (q % 16) + i] = place(q);
    }
};
constexpr four_byte_places four_byte_table;

// First channel pair (B, G) in one register, R alone in the other: 96 bytes.
struct three_byte_index {
    // Output byte 65 is pixel 21, channel 2: place(21) is 37, so the index is 64 + 37 = 101, in
    // the R register. Entries past byte 95 stay 0 and yield filler that is not stored.
    alignas(64) uint8_t at[2][64];
    constexpr three_byte_index() : at{} {
        for (int j = 0; j < 96; ++j) {
            const int q = j / 3, c = j % 3;
            at[j / 64][j % 64] = static_cast<uint8_t>(c == 2 ? 64 + place(q) : place(q) + 8 * c);
        }
    }
};
constexpr three_byte_index three_byte_table;

// Mask of the low n bits, for n from 0 to 64. At 64 the instruction leaves all the ones in place,
// where shifting a 64-bit value by 64 would be undefined.
inline __mmask64 first_bytes(int32_t n) { return _bzhi_u64(~0ull, static_cast<unsigned>(n)); }

template <const alpha_matrix& m, bool bgra>
void alpha_row(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count) {
    const __m512i take_cb = _mm512_broadcast_i32x4(_mm_setr_epi8(0, -1, 0, -1, 4, -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1));
    const __m512i take_cr = _mm512_broadcast_i32x4(_mm_setr_epi8(2, -1, 2, -1, 6, -1, 6, -1, 10, -1, 10, -1, 14, -1, 14, -1));
    const __m512i k74 = _mm512_set1_epi16(74), bias = _mm512_set1_epi16(1192), mid = _mm512_set1_epi16(128);
    const __m512i kgb = _mm512_set1_epi16(static_cast<int16_t>(m.gb)), kgr = _mm512_set1_epi16(static_cast<int16_t>(m.gr));
    const __m512i krr = _mm512_set1_epi16(static_cast<int16_t>(m.rr));
    // Byte i of a pixel: the first channel (+0), green (+8), the third (+64), alpha (+72).
    const __m512i spread = _mm512_set1_epi32(0x48400800);
    // For pixel 19, place is 2 * 16 + 3 = 35, so its four bytes come from indices 35, 43, 99 and
    // 107. The largest index is 55 + 72 = 127, so the byte additions do not wrap and the permute's
    // seven index bits suffice.
    const __m512i index0 = _mm512_add_epi8(_mm512_load_si512(four_byte_table.at[0]), spread);
    const __m512i index1 = _mm512_add_epi8(_mm512_load_si512(four_byte_table.at[1]), spread);
    // Unlike the AVX2 loop, the input needs no reordering: lanes keep pixels in memory order and
    // the final permute can take a byte from any lane.
    auto step = [&](__m512i v, __m512i alpha, __m512i& low, __m512i& high) {
        const __m512i y = _mm512_sub_epi16(_mm512_mullo_epi16(_mm512_srli_epi16(v, 8), k74), bias);
        const __m512i cb = _mm512_sub_epi16(_mm512_shuffle_epi8(v, take_cb), mid);
        const __m512i cr = _mm512_sub_epi16(_mm512_shuffle_epi8(v, take_cr), mid);
        // Blue and red can pass 32767 only where they clamp to 255 anyway: saturate.
        const __m512i b = _mm512_srai_epi16(_mm512_adds_epi16(y, _mm512_slli_epi16(cb, 7)), 6);
        const __m512i g = _mm512_srai_epi16(
            _mm512_sub_epi16(y, _mm512_add_epi16(_mm512_mullo_epi16(cb, kgb), _mm512_mullo_epi16(cr, kgr))), 6);
        const __m512i r = _mm512_srai_epi16(_mm512_adds_epi16(y, _mm512_mullo_epi16(cr, krr)), 6);
        const __m512i first = _mm512_packus_epi16(bgra ? b : r, g);
        const __m512i second = _mm512_packus_epi16(bgra ? r : b, alpha);
        low = _mm512_permutex2var_epi8(first, index0, second);
        high = _mm512_permutex2var_epi8(first, index1, second);
    };
    int32_t p = 0;
    for (; p + 32 <= count; p += 32) {
        __m512i low, high;
        step(_mm512_loadu_si512(s + 2 * p), _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + p))),
             low, high);
        _mm512_storeu_si512(d + 4 * p, low);
        _mm512_storeu_si512(d + 4 * p + 64, high);
    }
    // Rounds down to whole pairs, at most 30 pixels. A zero or negative count gives no work here
    // or in the loop above.
    const int32_t left = (count - p) / 2 * 2;
    if (left > 0) {
        __m512i low, high;
        // Bytes outside the mask are read as zero and cannot fault, so the load may reach beyond
        // the end of the row. The step then computes unused pixels, which the store masks drop.
        step(_mm512_maskz_loadu_epi8(first_bytes(2 * left), s + 2 * p),
             _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(static_cast<__mmask32>(first_bytes(left)), a + p)), low, high);
        // With a count of 51, 19 pixels remain and 18 are converted: the first store writes 64
        // bytes and the second 4 * 2 = 8. Up to 16 pixels, the second mask is empty and nothing is
        // written.
        _mm512_mask_storeu_epi8(d + 4 * p, first_bytes(left >= 16 ? 64 : 4 * left), low);
        _mm512_mask_storeu_epi8(d + 4 * p + 64, first_bytes(left > 16 ? 4 * (left - 16) : 0), high);
    }
}

inline __m512i term(__m512i a, __m512i b, int ka, int kb, __m512i& high) {
    // Each 32-bit element carries ka in its low half and kb in its high half, matching the order
    // in which the unpacks pair a with b.
    const __m512i k = _mm512_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(kb) << 16) | static_cast<uint16_t>(ka)));
    high = _mm512_madd_epi16(_mm512_unpackhi_epi16(a, b), k);
    return _mm512_madd_epi16(_mm512_unpacklo_epi16(a, b), k);
}

// Stops at signed words, without clamping to bytes, so that the caller can pack blue and green
// into one register.
inline __m512i to_words(__m512i lo, __m512i hi) {
    return _mm512_packs_epi32(_mm512_srai_epi32(lo, 8), _mm512_srai_epi32(hi, 8));
}

template <const rgb24_matrix& m>
void rgb24_row(const uint8_t* s, uint8_t* d, int32_t count) {
    const __m512i take_y = _mm512_broadcast_i32x4(_mm_setr_epi8(1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15, -1));
    const __m512i take_cb = _mm512_broadcast_i32x4(_mm_setr_epi8(0, -1, 0, -1, 4, -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1));
    const __m512i take_cr = _mm512_broadcast_i32x4(_mm_setr_epi8(2, -1, 2, -1, 6, -1, 6, -1, 10, -1, 10, -1, 14, -1, 14, -1));
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i bc = _mm512_set1_epi32(m.bc), gc = _mm512_set1_epi32(m.gc), rc = _mm512_set1_epi32(m.rc);
    const __m512i index0 = _mm512_load_si512(three_byte_table.at[0]), index1 = _mm512_load_si512(three_byte_table.at[1]);
    auto step = [&](__m512i v, __m512i& low, __m512i& high) {
        const __m512i y = _mm512_shuffle_epi8(v, take_y), cb = _mm512_shuffle_epi8(v, take_cb), cr = _mm512_shuffle_epi8(v, take_cr);
        __m512i h1, h2;
        const __m512i bl = term(y, cb, m.by, m.bb, h1);
        // Finish a channel before the next call to term, which overwrites h1.
        const __m512i b = to_words(_mm512_add_epi32(bl, bc), _mm512_add_epi32(h1, bc));
        const __m512i g1 = term(y, cb, m.gy, m.gb, h1);
        const __m512i g2 = term(cr, one, m.gr, 0, h2);
        const __m512i g = to_words(_mm512_add_epi32(_mm512_add_epi32(g1, g2), gc), _mm512_add_epi32(_mm512_add_epi32(h1, h2), gc));
        const __m512i rl = term(y, cr, m.ry, m.rr, h1);
        const __m512i r = to_words(_mm512_add_epi32(rl, rc), _mm512_add_epi32(h1, rc));
        // Packing R with itself merely fills the register; the index table refers to the first
        // copy in each lane.
        const __m512i bg = _mm512_packus_epi16(b, g), rr = _mm512_packus_epi16(r, r);
        low = _mm512_permutex2var_epi8(bg, index0, rr);
        high = _mm512_permutex2var_epi8(bg, index1, rr);
    };
    int32_t p = 0;
    for (; p + 32 <= count; p += 32) {
        __m512i low, high;
        step(_mm512_loadu_si512(s + 2 * p), low, high);
        _mm512_storeu_si512(d + 3 * p, low);
        // Thirty-two pixels take 96 bytes, so the second store is half a register. A full one
        // would write 32 bytes beyond them.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * p + 64), _mm512_castsi512_si256(high));
    }
    const int32_t left = (count - p) / 2 * 2;
    if (left > 0) {
        __m512i low, high;
        step(_mm512_maskz_loadu_epi8(first_bytes(2 * left), s + 2 * p), low, high);
        const int32_t bytes = 3 * left;
        // With 22 pixels left there are 66 bytes: 64 go out here and 2 in the next store. The
        // split may fall inside a pixel, since the table is laid out by output byte.
        _mm512_mask_storeu_epi8(d + 3 * p, first_bytes(bytes >= 64 ? 64 : bytes), low);
        _mm512_mask_storeu_epi8(d + 3 * p + 64, first_bytes(bytes > 64 ? bytes - 64 : 0), high);
    }
}

}  // namespace

void uyva_to_bgra_709_row_avx512(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_709, true>(s, a, d, n); }
void uyva_to_bgra_601_row_avx512(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_601, true>(s, a, d, n); }
void uyva_to_rgba_709_row_avx512(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_709, false>(s, a, d, n); }
void uyva_to_rgba_601_row_avx512(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_601, false>(s, a, d, n); }

void uyvy_to_rgb24_709_row_avx512(const uint8_t* s, uint8_t* d, int32_t n) { rgb24_row<rgb24_709>(s, d, n); }
void uyvy_to_rgb24_601_row_avx512(const uint8_t* s, uint8_t* d, int32_t n) { rgb24_row<rgb24_601>(s, d, n); }

}  // namespace vyn::tavicor
