#include "platform/compiler/avx512_intrinsics.h"

#include "platform/image/argb_to_ycbcr.h"
#include "platform/image/argb_to_ycbcr_terms.h"

namespace vyn::image {

// The AVX2 row's arithmetic on 32 pixels (16 pairs) a step, so the same bytes:
// one pixel per 32-bit lane holding the words (R, G) or (B, 0), pair sums of
// both halves gathered into one vector so each pair's chroma is formed once.
void argb_to_422_row_avx512(const uint8_t* s, uint8_t* d, size_t pairs, const argb_to_ycbcr_conversion& c,
                            const int o[3]) {
    const argb_to_ycbcr_terms t = terms_of(c, o);
    const __m512i take_rg = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(t.take_rg)));
    const __m512i take_b = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(t.take_b)));
    const __m512i y_rg = _mm512_set1_epi32(t.y_rg), y_b = _mm512_set1_epi32(t.y_b);
    const __m512i cb_rg = _mm512_set1_epi32(t.cb_rg), cb_b = _mm512_set1_epi32(t.cb_b);
    const __m512i cr_rg = _mm512_set1_epi32(t.cr_rg), cr_b = _mm512_set1_epi32(t.cr_b);
    const __m512i y_base = _mm512_set1_epi32(t.y_base), c_base = _mm512_set1_epi32(t.c_base);
    const __m512i y_min = _mm512_set1_epi32(c.y_min), y_max = _mm512_set1_epi32(c.y_max);
    const __m512i c_min = _mm512_set1_epi32(c.cbcr_min), c_max = _mm512_set1_epi32(c.cbcr_max);
    // Lanes hold pairs 0 8 1 9 ... 7 15 after the gathering; this puts them in order.
    const __m512i in_order = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    auto luma = [&](__m512i rgw, __m512i bw) {
        const __m512i y =
            _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(rgw, y_rg), _mm512_madd_epi16(bw, y_b)), y_base);
        return _mm512_min_epi32(_mm512_max_epi32(_mm512_srai_epi32(y, 15), y_min), y_max);
    };
    auto chroma = [&](__m512i rgs, __m512i bs, __m512i k_rg, __m512i k_b) {
        const __m512i v =
            _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(rgs, k_rg), _mm512_madd_epi16(bs, k_b)), c_base);
        return _mm512_min_epi32(_mm512_max_epi32(_mm512_srai_epi32(v, 16), c_min), c_max);
    };
    // Even lanes of a, then even lanes of b moved up into the odd ones.
    auto gather = [](__m512i a, __m512i b) { return _mm512_mask_blend_epi32(0xAAAA, a, _mm512_slli_epi64(b, 32)); };
    size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m512i pa = _mm512_loadu_si512(s + 8 * i);
        const __m512i pb = _mm512_loadu_si512(s + 8 * i + 64);
        const __m512i rga = _mm512_shuffle_epi8(pa, take_rg), ba = _mm512_shuffle_epi8(pa, take_b);
        const __m512i rgb_ = _mm512_shuffle_epi8(pb, take_rg), bb = _mm512_shuffle_epi8(pb, take_b);
        const __m512i ya = luma(rga, ba), yb = luma(rgb_, bb);
        const __m512i rgs = gather(_mm512_add_epi16(rga, _mm512_srli_epi64(rga, 32)),
                                   _mm512_add_epi16(rgb_, _mm512_srli_epi64(rgb_, 32)));
        const __m512i bs =
            gather(_mm512_add_epi16(ba, _mm512_srli_epi64(ba, 32)), _mm512_add_epi16(bb, _mm512_srli_epi64(bb, 32)));
        const __m512i cb = chroma(rgs, bs, cb_rg, cb_b), cr = chroma(rgs, bs, cr_rg, cr_b);
        const __m512i y0 = gather(ya, yb);
        const __m512i y1 = _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(ya, 32), yb);
        const __m512i uyvy = _mm512_or_si512(_mm512_or_si512(cb, _mm512_slli_epi32(y0, 8)),
                                             _mm512_or_si512(_mm512_slli_epi32(cr, 16), _mm512_slli_epi32(y1, 24)));
        _mm512_storeu_si512(d + 4 * i, _mm512_permutexvar_epi32(in_order, uyvy));
    }
    if (i < pairs) argb_to_422_row_avx2(s + 8 * i, d + 4 * i, pairs - i, c, o);
}

}  // namespace vyn::image
