/*
 * Converts a row of 4:2:2 pixels, stored as bytes Cb, Y0, Cr, Y1 for each pair, into four-byte
 * pixels, eight at a time. Each step clamps the source bytes, widens them to 16-bit words, removes
 * the biases and forms red, green and blue with fixed-point multiply-adds that carry 13 fraction
 * bits. Saturating packs bring the results into 0 to 255, and a byte shuffle built from the
 * permute map sets the output order. Pixels left after the last full step go to the portable
 * kernel.
 */
#include <smmintrin.h>

#include "platform/image/ycbcr_to_argb.h"

namespace vyn::image {

void ycbcr_422_to_argb_row_sse41(const uint8_t* s, uint8_t* d, size_t pixels, const ycbcr_to_argb_conversion& c,
                                 const uint8_t permute[4], uint8_t alpha) {
    const __m128i y_lo = _mm_set1_epi8(static_cast<char>(c.y_min)), y_hi = _mm_set1_epi8(static_cast<char>(c.y_max));
    const __m128i c_lo = _mm_set1_epi8(static_cast<char>(c.cbcr_min)), c_hi = _mm_set1_epi8(static_cast<char>(c.cbcr_max));
    // Luma bytes sit at odd positions, chroma at even ones: clamp each with its own limits.
    const __m128i lo = _mm_unpacklo_epi8(c_lo, y_lo), hi = _mm_unpacklo_epi8(c_hi, y_hi);
    // An index of -1 has its top bit set, which makes the shuffle write zero, so each picked byte
    // becomes an unsigned 16-bit word.
    const __m128i take_y = _mm_setr_epi8(1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15, -1);
    // Each chroma byte is taken twice because both pixels of a pair share it.
    const __m128i take_cb = _mm_setr_epi8(0, -1, 0, -1, 4, -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1);
    const __m128i take_cr = _mm_setr_epi8(2, -1, 2, -1, 6, -1, 6, -1, 10, -1, 10, -1, 14, -1, 14, -1);
    const __m128i y_bias = _mm_set1_epi16(c.y_bias), c_bias = _mm_set1_epi16(c.cbcr_bias);
    // The luma scale sits in the low word and the chroma factor in the high one, matching the (y,
    // chroma) order that the unpacks in channel produce for the multiply-add.
    const __m128i k_r = _mm_set1_epi32((c.r_cr << 16) | static_cast<uint16_t>(c.y_scale));
    const __m128i k_b = _mm_set1_epi32((c.b_cb << 16) | static_cast<uint16_t>(c.y_scale));
    const __m128i k_g1 = _mm_set1_epi32((static_cast<int16_t>(-c.g_cb) << 16) | static_cast<uint16_t>(c.y_scale));
    // Green needs two chroma terms, so the rounding half of 4096 rides along here as a product
    // with ones, where red and blue add it separately.
    const __m128i k_g2 = _mm_set1_epi32((4096 << 16) | static_cast<uint16_t>(static_cast<int16_t>(-c.g_cr)));
    const __m128i half = _mm_set1_epi32(4096), ones = _mm_set1_epi16(1);
    // Pixels are assembled as bytes A, R, G, B; the permute map picks the output order.
    alignas(16) int8_t order[16];
    // A permute of 3, 2, 1, 0 gives indices 3, 2, 1, 0 for the first pixel and 7, 6, 5, 4 for the
    // second: B, G, R, A in memory.
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 4; ++i) order[4 * p + i] = static_cast<int8_t>(4 * p + (permute[i] & 3));
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(order));

    size_t p = 0;
    for (; p + 8 <= pixels; p += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * p));
        v = _mm_min_epu8(_mm_max_epu8(v, lo), hi);
        const __m128i y = _mm_sub_epi16(_mm_shuffle_epi8(v, take_y), y_bias);
        const __m128i cb = _mm_sub_epi16(_mm_shuffle_epi8(v, take_cb), c_bias);
        const __m128i cr = _mm_sub_epi16(_mm_shuffle_epi8(v, take_cr), c_bias);
        auto channel = [&](__m128i a, __m128i b, __m128i k) {
            const __m128i l = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), half);
            const __m128i h = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), k), half);
            return _mm_packs_epi32(_mm_srai_epi32(l, 13), _mm_srai_epi32(h, 13));
        };
        const __m128i r = channel(y, cr, k_r);
        const __m128i b = channel(y, cb, k_b);
        const __m128i g1l = _mm_madd_epi16(_mm_unpacklo_epi16(y, cb), k_g1);
        const __m128i g1h = _mm_madd_epi16(_mm_unpackhi_epi16(y, cb), k_g1);
        const __m128i g2l = _mm_madd_epi16(_mm_unpacklo_epi16(cr, ones), k_g2);
        const __m128i g2h = _mm_madd_epi16(_mm_unpackhi_epi16(cr, ones), k_g2);
        const __m128i g = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(g1l, g2l), 13),
                                          _mm_srai_epi32(_mm_add_epi32(g1h, g2h), 13));
        // Bytes A R G B per pixel.
        const __m128i r8 = _mm_packus_epi16(r, r), g8 = _mm_packus_epi16(g, g), b8 = _mm_packus_epi16(b, b);
        const __m128i a8 = _mm_set1_epi8(static_cast<char>(alpha));
        const __m128i ar8 = _mm_unpacklo_epi8(a8, r8), gb8 = _mm_unpacklo_epi8(g8, b8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * p), _mm_shuffle_epi8(_mm_unpacklo_epi16(ar8, gb8), shuffle));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * p + 16), _mm_shuffle_epi8(_mm_unpackhi_epi16(ar8, gb8), shuffle));
    }
    if (p < pixels) ycbcr_422_to_argb_row_portable(s + 2 * p, d + 4 * p, pixels - p, c, permute, alpha);
}

}  // namespace vyn::image
