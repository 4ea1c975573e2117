#include <immintrin.h>

#include "platform/image/ycbcr_to_argb.h"

namespace vyn::image {

// Sixteen pixels a step: each 128-bit half works as the SSE4.1 kernel does on eight.
void ycbcr_422_to_argb_row_avx2(const uint8_t* s, uint8_t* d, size_t pixels, const ycbcr_to_argb_conversion& c,
                                const uint8_t permute[4], uint8_t alpha) {
    const __m256i lo = _mm256_set1_epi16(static_cast<int16_t>(c.cbcr_min | c.y_min << 8));
    const __m256i hi = _mm256_set1_epi16(static_cast<int16_t>(c.cbcr_max | c.y_max << 8));
    const __m256i take_y = _mm256_broadcastsi128_si256(_mm_setr_epi8(1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15, -1));
    const __m256i take_cb = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, -1, 0, -1, 4, -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1));
    const __m256i take_cr = _mm256_broadcastsi128_si256(_mm_setr_epi8(2, -1, 2, -1, 6, -1, 6, -1, 10, -1, 10, -1, 14, -1, 14, -1));
    const __m256i y_bias = _mm256_set1_epi16(c.y_bias), c_bias = _mm256_set1_epi16(c.cbcr_bias);
    const __m256i k_r = _mm256_set1_epi32((c.r_cr << 16) | static_cast<uint16_t>(c.y_scale));
    const __m256i k_b = _mm256_set1_epi32((c.b_cb << 16) | static_cast<uint16_t>(c.y_scale));
    const __m256i k_g1 = _mm256_set1_epi32((static_cast<int16_t>(-c.g_cb) << 16) | static_cast<uint16_t>(c.y_scale));
    const __m256i k_g2 = _mm256_set1_epi32((4096 << 16) | static_cast<uint16_t>(static_cast<int16_t>(-c.g_cr)));
    const __m256i half = _mm256_set1_epi32(4096), ones = _mm256_set1_epi16(1);
    alignas(16) int8_t order[16];
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 4; ++i) order[4 * p + i] = static_cast<int8_t>(4 * p + (permute[i] & 3));
    const __m256i shuffle = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(order)));
    const __m256i a8 = _mm256_set1_epi8(static_cast<char>(alpha));

    size_t p = 0;
    for (; p + 16 <= pixels; p += 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * p));
        v = _mm256_min_epu8(_mm256_max_epu8(v, lo), hi);
        const __m256i y = _mm256_sub_epi16(_mm256_shuffle_epi8(v, take_y), y_bias);
        const __m256i cb = _mm256_sub_epi16(_mm256_shuffle_epi8(v, take_cb), c_bias);
        const __m256i cr = _mm256_sub_epi16(_mm256_shuffle_epi8(v, take_cr), c_bias);
        auto channel = [&](__m256i a, __m256i b, __m256i k) {
            const __m256i l = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k), half);
            const __m256i h = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k), half);
            return _mm256_packs_epi32(_mm256_srai_epi32(l, 13), _mm256_srai_epi32(h, 13));
        };
        const __m256i r = channel(y, cr, k_r);
        const __m256i b = channel(y, cb, k_b);
        const __m256i g1l = _mm256_madd_epi16(_mm256_unpacklo_epi16(y, cb), k_g1);
        const __m256i g1h = _mm256_madd_epi16(_mm256_unpackhi_epi16(y, cb), k_g1);
        const __m256i g2l = _mm256_madd_epi16(_mm256_unpacklo_epi16(cr, ones), k_g2);
        const __m256i g2h = _mm256_madd_epi16(_mm256_unpackhi_epi16(cr, ones), k_g2);
        const __m256i g = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(g1l, g2l), 13),
                                             _mm256_srai_epi32(_mm256_add_epi32(g1h, g2h), 13));
        const __m256i r8 = _mm256_packus_epi16(r, r), g8 = _mm256_packus_epi16(g, g), b8 = _mm256_packus_epi16(b, b);
        const __m256i ar8 = _mm256_unpacklo_epi8(a8, r8), gb8 = _mm256_unpacklo_epi8(g8, b8);
        const __m256i first = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(ar8, gb8), shuffle);
        const __m256i second = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(ar8, gb8), shuffle);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * p), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * p + 32), _mm256_permute2x128_si256(first, second, 0x31));
    }
    if (p < pixels) ycbcr_422_to_argb_row_portable(s + 2 * p, d + 4 * p, pixels - p, c, permute, alpha);
}

}  // namespace vyn::image
