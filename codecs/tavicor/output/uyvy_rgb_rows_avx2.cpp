/*
 * Converts UYVY rows sixteen pixels at a time with AVX2, then passes what is left, fewer than
 * sixteen pixels, to the matching SSE4.1 kernel. The alpha family works in 16-bit lanes and
 * reorders its input first, because AVX2 unpacks and packs stay within 128-bit halves. The 24-bit
 * family needs 32-bit sums, keeps each half on its own eight pixels and stores the halves
 * separately.
 */
#include <immintrin.h>

#include "codecs/tavicor/output/uyvy_rgb_rows.h"

namespace vyn::tavicor {
namespace {

using namespace rgb_rows_detail;

// Sixteen pixels a step with the SSE4.1 kernel's arithmetic, so the same bytes.
// With alpha: the lanes take pixels 0-3 and 8-11, then 4-7 and 12-15: the final 16-bit
// interleave then yields pixels 0-7 and 8-15 as whole registers.
template <const alpha_matrix& m, bool bgra>
void alpha_row(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count,
               void (*tail)(const uint8_t*, const uint8_t*, uint8_t*, int32_t)) {
    // An index of -1 writes a zero byte, so each chroma byte becomes a 16-bit value, and it is
    // written twice because two neighbouring pixels share it.
    const __m256i take_cb = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, -1, 0, -1, 4, -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1));
    const __m256i take_cr = _mm256_broadcastsi128_si256(_mm_setr_epi8(2, -1, 2, -1, 6, -1, 6, -1, 10, -1, 10, -1, 14, -1, 14, -1));
    // Bytes 0-7 and 8-15 of a lane (two channels of eight pixels) interleaved.
    const __m256i pair_up = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
    const __m256i k74 = _mm256_set1_epi16(74), bias = _mm256_set1_epi16(1192), mid = _mm256_set1_epi16(128);
    const __m256i kgb = _mm256_set1_epi16(static_cast<int16_t>(m.gb)), kgr = _mm256_set1_epi16(static_cast<int16_t>(m.gr));
    const __m256i krr = _mm256_set1_epi16(static_cast<int16_t>(m.rr));
    int32_t p = 0;
    for (; p + 16 <= count; p += 16) {
        // Swaps the two middle quadwords, four pixels each. The alpha words below get the same
        // swap, otherwise alpha would belong to other pixels than the colour.
        const __m256i v = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * p)),
                                                   _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i alpha = _mm256_permute4x64_epi64(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + p))), _MM_SHUFFLE(3, 1, 2, 0));
        // Y is the high byte of each 16-bit word, so a shift isolates it. The result runs from
        // -1192 to 18870 - 1192 = 17678 and fits a signed word.
        const __m256i y = _mm256_sub_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(v, 8), k74), bias);
        const __m256i cb = _mm256_sub_epi16(_mm256_shuffle_epi8(v, take_cb), mid);
        const __m256i cr = _mm256_sub_epi16(_mm256_shuffle_epi8(v, take_cr), mid);
        // Blue and red can pass 32767 only where they clamp to 255 anyway: saturate.
        const __m256i b = _mm256_srai_epi16(_mm256_adds_epi16(y, _mm256_slli_epi16(cb, 7)), 6);
        const __m256i g = _mm256_srai_epi16(
            _mm256_sub_epi16(y, _mm256_add_epi16(_mm256_mullo_epi16(cb, kgb), _mm256_mullo_epi16(cr, kgr))), 6);
        const __m256i r = _mm256_srai_epi16(_mm256_adds_epi16(y, _mm256_mullo_epi16(cr, krr)), 6);
        // Packing clamps to 0..255 and leaves eight bytes of one channel followed by eight of the
        // next in each lane; pair_up turns these into byte pairs, which the 16-bit unpacks join
        // into four-byte pixels.
        const __m256i first = _mm256_shuffle_epi8(_mm256_packus_epi16(bgra ? b : r, g), pair_up);
        const __m256i second = _mm256_shuffle_epi8(_mm256_packus_epi16(bgra ? r : b, alpha), pair_up);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * p), _mm256_unpacklo_epi16(first, second));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * p + 32), _mm256_unpackhi_epi16(first, second));
    }
    // Since p is a multiple of 16, the tail starts on a Cb byte and sees whole pairs. It also
    // decides what happens to an odd last pixel.
    if (p < count) tail(s + 2 * p, a + p, d + 4 * p, count - p);
}

// Computes a * ka + b * kb in 32 bits: the low four pixels of each lane are returned, the next
// four go to high. Products such as 541 * 255 = 137955 would overflow 16 bits.
inline __m256i term(__m256i a, __m256i b, int ka, int kb, __m256i& high) {
    // ka goes through uint16_t so that the sign bits of a negative weight do not spill into kb's
    // half.
    const __m256i k = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(kb) << 16) | static_cast<uint16_t>(ka)));
    high = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k);
    return _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k);
}

// Both packs work per lane and so undo the low and high split made by term. After the shift the
// sums fit 16 bits easily, so only the final unsigned pack clamps. The eight result bytes appear
// twice in a lane; callers use the lower copy.
inline __m256i to_bytes(__m256i lo, __m256i hi) {
    const __m256i w = _mm256_packs_epi32(_mm256_srai_epi32(lo, 8), _mm256_srai_epi32(hi, 8));
    return _mm256_packus_epi16(w, w);
}

// Sixteen pixels a step, each 128-bit lane working as the SSE4.1 kernel does on
// eight and writing its own 24 bytes.
template <const rgb24_matrix& m>
void rgb24_row(const uint8_t* s, uint8_t* d, int32_t count, void (*tail)(const uint8_t*, uint8_t*, int32_t)) {
    const __m256i take_y = _mm256_broadcastsi128_si256(_mm_setr_epi8(1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15, -1));
    const __m256i take_cb = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, -1, 0, -1, 4, -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1));
    const __m256i take_cr = _mm256_broadcastsi128_si256(_mm_setr_epi8(2, -1, 2, -1, 6, -1, 6, -1, 10, -1, 10, -1, 14, -1, 14, -1));
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i bc = _mm256_set1_epi32(m.bc), gc = _mm256_set1_epi32(m.gc), rc = _mm256_set1_epi32(m.rc);
    // Output byte j of a lane's 24 takes pixel j / 3, channel j % 3, from (B,G) pairs or R.
    alignas(16) int8_t from_bg[2][16], from_r[2][16];
    // Byte 4, for example, is pixel 1, channel 1: from_bg holds 2 * 1 + 1 = 3 and from_r holds -1.
    // Whichever table does not supply a byte zeroes it, so an OR can merge them. Bytes 24 to 31
    // are zero in both.
    for (int j = 0; j < 32; ++j) {
        const int p = j / 3, c = j % 3;
        from_bg[j / 16][j % 16] = c == 2 || j >= 24 ? -1 : static_cast<int8_t>(2 * p + c);
        from_r[j / 16][j % 16] = c != 2 || j >= 24 ? -1 : static_cast<int8_t>(p);
    }
    auto lanes = [](const int8_t* t) { return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t))); };
    const __m256i bg0 = lanes(from_bg[0]), bg1 = lanes(from_bg[1]), r0 = lanes(from_r[0]), r1 = lanes(from_r[1]);
    int32_t p = 0;
    for (; p + 16 <= count; p += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * p));
        const __m256i y = _mm256_shuffle_epi8(v, take_y), cb = _mm256_shuffle_epi8(v, take_cb), cr = _mm256_shuffle_epi8(v, take_cr);
        __m256i h1, h2;
        const __m256i bl = term(y, cb, m.by, m.bb, h1);
        const __m256i b = to_bytes(_mm256_add_epi32(bl, bc), _mm256_add_epi32(h1, bc));
        const __m256i g1 = term(y, cb, m.gy, m.gb, h1);
        // A multiply-add takes two inputs, so green's Cr weight needs a second one, with its own
        // high half because h1 still holds the first. The constant is added in 32 bits later, as
        // 34680 does not fit a signed word.
        const __m256i g2 = term(cr, one, m.gr, 0, h2);
        const __m256i g = to_bytes(_mm256_add_epi32(_mm256_add_epi32(g1, g2), gc), _mm256_add_epi32(_mm256_add_epi32(h1, h2), gc));
        const __m256i rl = term(y, cr, m.ry, m.rr, h1);
        const __m256i r = to_bytes(_mm256_add_epi32(rl, rc), _mm256_add_epi32(h1, rc));
        const __m256i bgp = _mm256_unpacklo_epi8(b, g);
        const __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(bgp, bg0), _mm256_shuffle_epi8(r, r0));
        const __m256i rest = _mm256_or_si256(_mm256_shuffle_epi8(bgp, bg1), _mm256_shuffle_epi8(r, r1));
        uint8_t* o = d + 3 * p;
        // Each lane stores 16 + 8 bytes, 48 in all for sixteen pixels. The 8-byte stores keep the
        // zero filler out of the destination, so nothing is written past the last pixel.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(head));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_castsi256_si128(rest));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 24), _mm256_extracti128_si256(head, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 40), _mm256_extracti128_si256(rest, 1));
    }
    if (p < count) tail(s + 2 * p, d + 3 * p, count - p);
}

}  // namespace

// The tail must have the same matrix and channel order as the main loop, or up to fifteen pixels
// at the right end would change colour.
void uyva_to_bgra_709_row_avx2(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_709, true>(s, a, d, n, uyva_to_bgra_709_row_sse41); }
void uyva_to_bgra_601_row_avx2(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_601, true>(s, a, d, n, uyva_to_bgra_601_row_sse41); }
void uyva_to_rgba_709_row_avx2(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_709, false>(s, a, d, n, uyva_to_rgba_709_row_sse41); }
void uyva_to_rgba_601_row_avx2(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_601, false>(s, a, d, n, uyva_to_rgba_601_row_sse41); }

void uyvy_to_rgb24_709_row_avx2(const uint8_t* s, uint8_t* d, int32_t n) { rgb24_row<rgb24_709>(s, d, n, uyvy_to_rgb24_709_row_sse41); }
void uyvy_to_rgb24_601_row_avx2(const uint8_t* s, uint8_t* d, int32_t n) { rgb24_row<rgb24_601>(s, d, n, uyvy_to_rgb24_601_row_sse41); }

}  // namespace vyn::tavicor
