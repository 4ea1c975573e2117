#include <immintrin.h>

#include "platform/image/argb_to_ycbcr.h"

namespace vyn::image {

// Eight pixels (four pairs) a step, one pixel per 32-bit lane: the portable
// row's 32-bit sums and shifts lane by lane, so the bytes are the same. A
// pair's chroma is formed in its even lane from the sum with its odd neighbour.
void argb_to_422_row_avx2(const uint8_t* s, uint8_t* d, size_t pairs, const argb_to_ycbcr_conversion& c,
                          const int o[3]) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m128i shift_r = _mm_cvtsi32_si128(8 * o[0]), shift_g = _mm_cvtsi32_si128(8 * o[1]),
                  shift_b = _mm_cvtsi32_si128(8 * o[2]);
    const __m256i y_r = _mm256_set1_epi32(c.y_r), y_g = _mm256_set1_epi32(c.y_g), y_b = _mm256_set1_epi32(c.y_b);
    const __m256i cb_r = _mm256_set1_epi32(c.cb_r), cb_g = _mm256_set1_epi32(c.cb_g), cb_b = _mm256_set1_epi32(c.cb_b);
    const __m256i cr_r = _mm256_set1_epi32(c.cr_r), cr_g = _mm256_set1_epi32(c.cr_g), cr_b = _mm256_set1_epi32(c.cr_b);
    const __m256i y_base = _mm256_set1_epi32((c.y_bias << 16) + (1 << 15));
    const __m256i c_base = _mm256_set1_epi32((c.cbcr_bias << 17) + (1 << 16));
    const __m256i y_min = _mm256_set1_epi32(c.y_min), y_max = _mm256_set1_epi32(c.y_max);
    const __m256i c_min = _mm256_set1_epi32(c.cbcr_min), c_max = _mm256_set1_epi32(c.cbcr_max);
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    size_t i = 0;
    for (; i + 4 <= pairs; i += 4) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * i));
        const __m256i r = _mm256_and_si256(_mm256_srl_epi32(px, shift_r), byte);
        const __m256i g = _mm256_and_si256(_mm256_srl_epi32(px, shift_g), byte);
        const __m256i b = _mm256_and_si256(_mm256_srl_epi32(px, shift_b), byte);
        __m256i y = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y_r, r), _mm256_mullo_epi32(y_g, g)),
                                     _mm256_add_epi32(_mm256_mullo_epi32(y_b, b), y_base));
        y = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(y, 16), y_min), y_max);
        const __m256i rs = _mm256_add_epi32(r, _mm256_srli_epi64(r, 32));
        const __m256i gs = _mm256_add_epi32(g, _mm256_srli_epi64(g, 32));
        const __m256i bs = _mm256_add_epi32(b, _mm256_srli_epi64(b, 32));
        __m256i cb = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cb_r, rs), _mm256_mullo_epi32(cb_g, gs)),
                                      _mm256_add_epi32(_mm256_mullo_epi32(cb_b, bs), c_base));
        __m256i cr = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cr_r, rs), _mm256_mullo_epi32(cr_g, gs)),
                                      _mm256_add_epi32(_mm256_mullo_epi32(cr_b, bs), c_base));
        cb = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(cb, 17), c_min), c_max);
        cr = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(cr, 17), c_min), c_max);
        // Even lanes: Cb | Y0 << 8 | Cr << 16 | Y1 << 24.
        const __m256i uyvy = _mm256_or_si256(
            _mm256_or_si256(cb, _mm256_slli_epi32(y, 8)),
            _mm256_or_si256(_mm256_slli_epi32(cr, 16), _mm256_slli_epi32(_mm256_srli_epi64(y, 32), 24)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(uyvy, evens)));
    }
    if (i < pairs) argb_to_422_row_portable(s + 8 * i, d + 4 * i, pairs - i, c, o);
}

}  // namespace vyn::image
