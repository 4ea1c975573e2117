#pragma once
// The YUV to RGB rows in 128-bit steps, for the files built with SSE4.1.
// Internal linkage: see repack_kernels_impl.h.
#include <immintrin.h>

#include "convert/yuv_rgb_kernels_impl.h"

namespace vyn::convert {
namespace {

// Sixteen pixels a step in 16-bit lanes. The sums are those of the portable
// row: Y' fits, and blue and red saturate only where they clamp to 255 anyway
// (the chroma terms stay within 16 bits); the shift by 6 and the unsigned
// pack then give the clamp.
struct sse41_rows {
    template <const yuv_rgb_matrix& m, rgb_order order, bool with_alpha>
    static void row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* d,
                    int32_t count) {
        const __m128i k74 = _mm_set1_epi16(74), bias = _mm_set1_epi16(1192), mid = _mm_set1_epi16(128);
        const __m128i kb = _mm_set1_epi16(int16_t(m.kb)), kg1 = _mm_set1_epi16(int16_t(m.kg1));
        const __m128i kg2 = _mm_set1_epi16(int16_t(m.kg2)), kr = _mm_set1_epi16(int16_t(m.kr));
        const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(-1);
        const int32_t whole = count & ~1;
        int32_t p = 0;
        for (; p + 16 <= whole; p += 16) {
            const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + p));
            const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + p / 2));
            const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + p / 2));
            const __m128i ud = _mm_unpacklo_epi8(u8, u8), vd = _mm_unpacklo_epi8(v8, v8);
            __m128i channel[3][2];
            for (int h = 0; h < 2; ++h) {
                const __m128i yw = h == 0 ? _mm_cvtepu8_epi16(y8) : _mm_unpackhi_epi8(y8, zero);
                const __m128i cb = _mm_sub_epi16(h == 0 ? _mm_cvtepu8_epi16(ud) : _mm_unpackhi_epi8(ud, zero), mid);
                const __m128i cr = _mm_sub_epi16(h == 0 ? _mm_cvtepu8_epi16(vd) : _mm_unpackhi_epi8(vd, zero), mid);
                const __m128i l = _mm_sub_epi16(_mm_mullo_epi16(yw, k74), bias);
                channel[0][h] = _mm_srai_epi16(_mm_adds_epi16(l, _mm_mullo_epi16(cb, kb)), 6);
                channel[1][h] = _mm_srai_epi16(
                    _mm_subs_epi16(l, _mm_add_epi16(_mm_mullo_epi16(cb, kg1), _mm_mullo_epi16(cr, kg2))), 6);
                channel[2][h] = _mm_srai_epi16(_mm_adds_epi16(l, _mm_mullo_epi16(cr, kr)), 6);
            }
            const __m128i b = _mm_packus_epi16(channel[0][0], channel[0][1]);
            const __m128i g = _mm_packus_epi16(channel[1][0], channel[1][1]);
            const __m128i r = _mm_packus_epi16(channel[2][0], channel[2][1]);
            const __m128i al = with_alpha ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + p)) : opaque;
            const __m128i first = order == rgb_order::bgra ? b : r, third = order == rgb_order::bgra ? r : b;
            const __m128i fg_lo = _mm_unpacklo_epi8(first, g), fg_hi = _mm_unpackhi_epi8(first, g);
            const __m128i ta_lo = _mm_unpacklo_epi8(third, al), ta_hi = _mm_unpackhi_epi8(third, al);
            __m128i* out = reinterpret_cast<__m128i*>(d + 4 * p);
            _mm_storeu_si128(out, _mm_unpacklo_epi16(fg_lo, ta_lo));
            _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(fg_lo, ta_lo));
            _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(fg_hi, ta_hi));
            _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(fg_hi, ta_hi));
        }
        if (p < count)
            yuv_rgb::scalar_rows::row<m, order, with_alpha>(y + p, u + p / 2, v + p / 2, with_alpha ? a + p : nullptr,
                                                            d + 4 * p, count - p);
    }
};

}  // namespace
}  // namespace vyn::convert
