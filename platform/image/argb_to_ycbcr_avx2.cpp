#include <immintrin.h>

#include "platform/image/argb_to_ycbcr.h"
#include "platform/image/argb_to_ycbcr_terms.h"

namespace vyn::image {

// Sixteen pixels (eight pairs) a step, one pixel per 32-bit lane holding the
// words (R, G) or (B, 0), which multiply by weight pairs into the portable
// row's 32-bit sums, so the bytes are the same. Pair sums (at most 510 a word)
// of both halves are gathered into one vector, so each pair's chroma is
// formed once.
void argb_to_422_row_avx2(const uint8_t* s, uint8_t* d, size_t pairs, const argb_to_ycbcr_conversion& c,
                          const int o[3]) {
    const argb_to_ycbcr_terms t = terms_of(c, o);
    const __m256i take_rg = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.take_rg)));
    const __m256i take_b = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.take_b)));
    const __m256i y_rg = _mm256_set1_epi32(t.y_rg), y_b = _mm256_set1_epi32(t.y_b);
    const __m256i cb_rg = _mm256_set1_epi32(t.cb_rg), cb_b = _mm256_set1_epi32(t.cb_b);
    const __m256i cr_rg = _mm256_set1_epi32(t.cr_rg), cr_b = _mm256_set1_epi32(t.cr_b);
    const __m256i y_base = _mm256_set1_epi32(t.y_base), c_base = _mm256_set1_epi32(t.c_base);
    const __m256i y_min = _mm256_set1_epi32(c.y_min), y_max = _mm256_set1_epi32(c.y_max);
    const __m256i c_min = _mm256_set1_epi32(c.cbcr_min), c_max = _mm256_set1_epi32(c.cbcr_max);
    // Lanes hold pairs 0 4 1 5 2 6 3 7 after the gathering; this puts them in order.
    const __m256i in_order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    auto luma = [&](__m256i rgw, __m256i bw) {
        const __m256i y =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rgw, y_rg), _mm256_madd_epi16(bw, y_b)), y_base);
        return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(y, 15), y_min), y_max);
    };
    auto chroma = [&](__m256i rgs, __m256i bs, __m256i k_rg, __m256i k_b) {
        const __m256i v =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rgs, k_rg), _mm256_madd_epi16(bs, k_b)), c_base);
        return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(v, 16), c_min), c_max);
    };
    // Even lanes of a, then even lanes of b moved up into the odd ones.
    auto gather = [](__m256i a, __m256i b) { return _mm256_blend_epi32(a, _mm256_slli_epi64(b, 32), 0xAA); };
    size_t i = 0;
    for (; i + 8 <= pairs; i += 8) {
        const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * i));
        const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * i + 32));
        const __m256i rga = _mm256_shuffle_epi8(pa, take_rg), ba = _mm256_shuffle_epi8(pa, take_b);
        const __m256i rgb_ = _mm256_shuffle_epi8(pb, take_rg), bb = _mm256_shuffle_epi8(pb, take_b);
        const __m256i ya = luma(rga, ba), yb = luma(rgb_, bb);
        const __m256i rgs = gather(_mm256_add_epi16(rga, _mm256_srli_epi64(rga, 32)),
                                   _mm256_add_epi16(rgb_, _mm256_srli_epi64(rgb_, 32)));
        const __m256i bs =
            gather(_mm256_add_epi16(ba, _mm256_srli_epi64(ba, 32)), _mm256_add_epi16(bb, _mm256_srli_epi64(bb, 32)));
        const __m256i cb = chroma(rgs, bs, cb_rg, cb_b), cr = chroma(rgs, bs, cr_rg, cr_b);
        const __m256i y0 = gather(ya, yb);
        const __m256i y1 = _mm256_blend_epi32(_mm256_srli_epi64(ya, 32), yb, 0xAA);
        const __m256i uyvy = _mm256_or_si256(_mm256_or_si256(cb, _mm256_slli_epi32(y0, 8)),
                                             _mm256_or_si256(_mm256_slli_epi32(cr, 16), _mm256_slli_epi32(y1, 24)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), _mm256_permutevar8x32_epi32(uyvy, in_order));
    }
    if (i < pairs) argb_to_422_row_portable(s + 8 * i, d + 4 * i, pairs - i, c, o);
}

}  // namespace vyn::image
