/*
 * Converts single rows of 8-bit UYVY to BGRA, RGBA or packed 24-bit B, G, R with SSE4.1, eight
 * pixels a step. The row functions at the end bind a matrix, a byte order and a portable row to
 * one of two templates. A template spreads the samples into 16-bit lanes, applies the matrix,
 * clamps and interleaves, then leaves the last count % 8 pixels to the portable row. No state is
 * kept between calls.
 */
#include <smmintrin.h>

#include "codecs/tavicor/output/uyvy_rgb_rows.h"

namespace vyn::tavicor {
namespace {

using namespace rgb_rows_detail;

// Functions, not namespace-scope values: those would take a constructor, built with SSE4.1,
// that runs when the library loads on any processor.
inline __m128i take_y() { return _mm_setr_epi8(1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15, -1); }
// An index of -1 writes zero, so bytes widen to unsigned 16-bit lanes. Pixels 0 and 1 share the Cb
// at byte 0, hence the doubled indices.
inline __m128i take_cb() { return _mm_setr_epi8(0, -1, 0, -1, 4, -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1); }
inline __m128i take_cr() { return _mm_setr_epi8(2, -1, 2, -1, 6, -1, 6, -1, 10, -1, 10, -1, 14, -1, 14, -1); }

// Fixed point with six fraction bits in 16-bit lanes. Luma is 74 * Y - 1192: Y = 16 gives -8,
// which shifts to -1 and packs to 0. The matrix is a template argument, so its factors are
// constants of the instance.
template <const alpha_matrix& m, bool bgra>
void alpha_row(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count,
               void (*tail)(const uint8_t*, const uint8_t*, uint8_t*, int32_t)) {
    const __m128i k74 = _mm_set1_epi16(74), bias = _mm_set1_epi16(1192), mid = _mm_set1_epi16(128);
    const __m128i kgb = _mm_set1_epi16(static_cast<int16_t>(m.gb)), kgr = _mm_set1_epi16(static_cast<int16_t>(m.gr));
    const __m128i krr = _mm_set1_epi16(static_cast<int16_t>(m.rr));
    int32_t p = 0;
    for (; p + 8 <= count; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * p));
        const __m128i y = _mm_sub_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(v, take_y()), k74), bias);
        const __m128i cb = _mm_sub_epi16(_mm_shuffle_epi8(v, take_cb()), mid);
        const __m128i cr = _mm_sub_epi16(_mm_shuffle_epi8(v, take_cr()), mid);
        // Blue can pass 32767 only where it clamps to 255 anyway: saturate.
        const __m128i b = _mm_srai_epi16(_mm_adds_epi16(y, _mm_slli_epi16(cb, 7)), 6);
        // Green does not saturate, so the matrix must keep these sums within 16 bits; an overflow
        // would wrap instead of clamping.
        const __m128i g = _mm_srai_epi16(_mm_sub_epi16(y, _mm_add_epi16(_mm_mullo_epi16(cb, kgb), _mm_mullo_epi16(cr, kgr))), 6);
        const __m128i r = _mm_srai_epi16(_mm_adds_epi16(y, _mm_mullo_epi16(cr, krr)), 6);
        const __m128i first = bgra ? b : r, third = bgra ? r : b;
        const __m128i alpha = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + p));
        const __m128i fg = _mm_unpacklo_epi8(_mm_packus_epi16(first, first), _mm_packus_epi16(g, g));
        const __m128i ta = _mm_unpacklo_epi8(_mm_packus_epi16(third, third), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * p), _mm_unpacklo_epi16(fg, ta));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * p + 16), _mm_unpackhi_epi16(fg, ta));
    }
    // p is a multiple of 8 here, so the tail starts at the head of a pixel pair: for count = 21 it
    // gets 5 pixels from source byte 32.
    if (p < count) tail(s + 2 * p, a + p, d + 4 * p, count - p);
}

// Computes a * ka + b * kb in 32 bits, returning pixels 0 to 3 and leaving 4 to 7 in high. The
// uint16_t cast keeps the sign bits of a negative ka out of kb: -1 and 2 pack as 0x0002ffff.
inline __m128i term(__m128i a, __m128i b, int ka, int kb, __m128i& high) {
    const __m128i k = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(kb) << 16) | static_cast<uint16_t>(ka)));
    high = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k);
    return _mm_madd_epi16(_mm_unpacklo_epi16(a, b), k);
}

// Drops eight fraction bits, then clamps through two packs: -300 ends as 0, 300 as 255. The eight
// results fill both halves; rgb24_row reads the low one.
inline __m128i to_bytes(__m128i lo, __m128i hi) {
    const __m128i w = _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8));
    return _mm_packus_epi16(w, w);
}

template <const rgb24_matrix& m>
void rgb24_row(const uint8_t* s, uint8_t* d, int32_t count, void (*tail)(const uint8_t*, uint8_t*, int32_t)) {
    const __m128i one = _mm_set1_epi16(1);
    // Output byte j of 24 takes pixel j / 3, channel j % 3, from (B,G) pairs or R.
    alignas(16) int8_t from_bg[2][16], from_r[2][16];
    // Index 4 is channel 1 of pixel 1, so from_bg takes byte 3 and from_r gets -1. A -1 yields
    // zero, which lets OR merge the two shuffles.
    for (int j = 0; j < 32; ++j) {
        const int p = j / 3, c = j % 3;
        int8_t* bg = &from_bg[j / 16][j % 16];
        int8_t* r = &from_r[j / 16][j % 16];
        *bg = c == 2 || j >= 24 ? -1 : static_cast<int8_t>(2 * p + c);
        *r = c != 2 || j >= 24 ? -1 : static_cast<int8_t>(p);
    }
    const __m128i bg0 = _mm_load_si128(reinterpret_cast<const __m128i*>(from_bg[0]));
    const __m128i bg1 = _mm_load_si128(reinterpret_cast<const __m128i*>(from_bg[1]));
    const __m128i r0 = _mm_load_si128(reinterpret_cast<const __m128i*>(from_r[0]));
    const __m128i r1 = _mm_load_si128(reinterpret_cast<const __m128i*>(from_r[1]));
    int32_t p = 0;
    for (; p + 8 <= count; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * p));
        const __m128i y = _mm_shuffle_epi8(v, take_y()), cb = _mm_shuffle_epi8(v, take_cb()), cr = _mm_shuffle_epi8(v, take_cr());
        __m128i h1, h2;
        // Chroma goes in without 128 subtracted, so the offsets have to come from m.bc, m.gc and
        // m.rc. The next term call overwrites h1, so a colour is finished before another begins.
        const __m128i bl = term(y, cb, m.by, m.bb, h1);
        const __m128i bc = _mm_set1_epi32(m.bc), gc = _mm_set1_epi32(m.gc), rc = _mm_set1_epi32(m.rc);
        const __m128i b = to_bytes(_mm_add_epi32(bl, bc), _mm_add_epi32(h1, bc));
        const __m128i g1 = term(y, cb, m.gy, m.gb, h1);
        const __m128i g2 = term(cr, one, m.gr, 0, h2);
        const __m128i g = to_bytes(_mm_add_epi32(_mm_add_epi32(g1, g2), gc), _mm_add_epi32(_mm_add_epi32(h1, h2), gc));
        const __m128i rl = term(y, cr, m.ry, m.rr, h1);
        const __m128i r = to_bytes(_mm_add_epi32(rl, rc), _mm_add_epi32(h1, rc));
        const __m128i bgp = _mm_unpacklo_epi8(b, g);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * p),
                         _mm_or_si128(_mm_shuffle_epi8(bgp, bg0), _mm_shuffle_epi8(r, r0)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 3 * p + 16),
                         _mm_or_si128(_mm_shuffle_epi8(bgp, bg1), _mm_shuffle_epi8(r, r1)));
    }
    if (p < count) tail(s + 2 * p, d + 3 * p, count - p);
}

}  // namespace

// The tail must match the matrix and byte order of the template arguments, or the last pixels of a
// row would differ in colour.
void uyva_to_bgra_709_row_sse41(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_709, true>(s, a, d, n, uyva_to_bgra_709_row_portable); }
void uyva_to_bgra_601_row_sse41(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_601, true>(s, a, d, n, uyva_to_bgra_601_row_portable); }
void uyva_to_rgba_709_row_sse41(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_709, false>(s, a, d, n, uyva_to_rgba_709_row_portable); }
void uyva_to_rgba_601_row_sse41(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_601, false>(s, a, d, n, uyva_to_rgba_601_row_portable); }
void uyvy_to_rgb24_709_row_sse41(const uint8_t* s, uint8_t* d, int32_t n) { rgb24_row<rgb24_709>(s, d, n, uyvy_to_rgb24_709_row_portable); }
void uyvy_to_rgb24_601_row_sse41(const uint8_t* s, uint8_t* d, int32_t n) { rgb24_row<rgb24_601>(s, d, n, uyvy_to_rgb24_601_row_portable); }

}  // namespace vyn::tavicor
