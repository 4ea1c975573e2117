#pragma once
// The vertical DCT pass on eight 16-bit lanes (all columns at once); included by the SSE4.1
// and AVX2 transform files only.
#include <smmintrin.h>

#include <cstdint>

namespace tqc_transform_detail {

inline void vertical_pass(const int16_t* b, int16_t* t) {
    auto ld = [&](int r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * r)); };
    auto st = [&](int r, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(t + 8 * r), v); };
    // (x * c) >> 15 is one multiply-high by 2c; cos(pi / 4) does not double in 16 bits, so
    // x * cos4 >> 15 is taken as x + (x * (cos4 - 32768)) >> 15.
    const __m128i tg1 = _mm_set1_epi16(2 * 6518), tg2 = _mm_set1_epi16(2 * 13573), tg3m1 = _mm_set1_epi16(2 * -10873),
                  cos4m1 = _mm_set1_epi16(2 * (23170 - 32768));
    const __m128i x0 = ld(0), x1 = ld(1), x2 = ld(2), x3 = ld(3), x4 = ld(4), x5 = ld(5), x6 = ld(6), x7 = ld(7);
    const __m128i tp07 = _mm_add_epi16(x0, x7), tm07 = _mm_sub_epi16(x0, x7);
    const __m128i tp16 = _mm_add_epi16(x1, x6), tm16 = _mm_sub_epi16(x1, x6);
    const __m128i tp25 = _mm_add_epi16(x2, x5), tm25 = _mm_sub_epi16(x2, x5);
    const __m128i tp34 = _mm_add_epi16(x3, x4), tm34 = _mm_sub_epi16(x3, x4);
    const __m128i tp0734 = _mm_add_epi16(tp07, tp34), tm0734 = _mm_sub_epi16(tp07, tp34);
    const __m128i tp1625 = _mm_add_epi16(tp16, tp25), tm1625 = _mm_sub_epi16(tp16, tp25);
    st(0, _mm_add_epi16(tp0734, tp1625));
    st(4, _mm_sub_epi16(tp0734, tp1625));
    st(2, _mm_add_epi16(tm0734, _mm_mulhi_epi16(tm1625, tg2)));
    st(6, _mm_sub_epi16(_mm_mulhi_epi16(tm0734, tg2), tm1625));
    const __m128i s65 = _mm_add_epi16(tm16, tm25), d65 = _mm_sub_epi16(tm16, tm25);
    const __m128i tp65 = _mm_add_epi16(s65, _mm_mulhi_epi16(s65, cos4m1)), tm65 = _mm_add_epi16(d65, _mm_mulhi_epi16(d65, cos4m1));
    const __m128i tp765 = _mm_add_epi16(tm07, tp65), tm765 = _mm_sub_epi16(tm07, tp65);
    const __m128i tp465 = _mm_add_epi16(tm34, tm65), tm465 = _mm_sub_epi16(tm34, tm65);
    st(1, _mm_add_epi16(tp765, _mm_mulhi_epi16(tp465, tg1)));
    st(7, _mm_sub_epi16(_mm_mulhi_epi16(tp765, tg1), tp465));
    st(5, _mm_add_epi16(tm465, _mm_add_epi16(tm765, _mm_mulhi_epi16(tm765, tg3m1))));
    st(3, _mm_sub_epi16(tm765, _mm_add_epi16(tm465, _mm_mulhi_epi16(tm465, tg3m1))));
}

}  // namespace tqc_transform_detail
