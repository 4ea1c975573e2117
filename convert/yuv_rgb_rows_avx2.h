#pragma once
// The YUV to RGB rows in 256-bit steps, for the files built with AVX2 and
// for the AVX-512 rows' last pixels.
// Internal linkage: see repack_kernels_impl.h.
#include <immintrin.h>


#include "convert/yuv_rgb_kernels_impl.h"

namespace vyn::convert {
namespace {

// Thirty-two pixels a step with the SSE4.1 rows' 16-bit sums, so the same
// bytes. The channel packs leave each 128-bit lane with pixels 0-7 | 16-23 and
// 8-15 | 24-31; the byte and word interleaves keep that, and one lane permute
// per output register puts the pixels back in order.
struct avx2_rows {
    template <const yuv_rgb_matrix& m, rgb_order order, bool with_alpha>
    static void row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* d,
                    int32_t count) {
        const __m256i k74 = _mm256_set1_epi16(74), bias = _mm256_set1_epi16(1192), mid = _mm256_set1_epi16(128);
        const __m256i kb = _mm256_set1_epi16(int16_t(m.kb)), kg1 = _mm256_set1_epi16(int16_t(m.kg1));
        const __m256i kg2 = _mm256_set1_epi16(int16_t(m.kg2)), kr = _mm256_set1_epi16(int16_t(m.kr));
        const __m256i opaque = _mm256_set1_epi8(-1);
        const int32_t whole = count & ~1;
        int32_t p = 0;
        for (; p + 32 <= whole; p += 32) {
            // Chroma words in the order 0-3 8-11 | 4-7 12-15: the terms are formed
            // once per chroma sample, and the in-lane duplications then give the
            // terms of pixels 0-15 and 16-31.
            auto chroma = [&](const uint8_t* c) {
                return _mm256_sub_epi16(
                    _mm256_permute4x64_epi64(
                        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + p / 2))),
                        _MM_SHUFFLE(3, 1, 2, 0)),
                    mid);
            };
            const __m256i cb = chroma(u), cr = chroma(v);
            const __m256i terms[3] = {
                m.kb == 128 ? _mm256_slli_epi16(cb, 7) : _mm256_mullo_epi16(cb, kb),
                _mm256_add_epi16(_mm256_mullo_epi16(cb, kg1), _mm256_mullo_epi16(cr, kg2)),
                _mm256_mullo_epi16(cr, kr)};
            __m256i channel[3][2];
            for (int h = 0; h < 2; ++h) {
                const __m256i yw = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + p + 16 * h)));
                const __m256i l = _mm256_sub_epi16(_mm256_mullo_epi16(yw, k74), bias);
                auto spread = [h](__m256i t) { return h == 0 ? _mm256_unpacklo_epi16(t, t) : _mm256_unpackhi_epi16(t, t); };
                channel[0][h] = _mm256_srai_epi16(_mm256_adds_epi16(l, spread(terms[0])), 6);
                channel[1][h] = _mm256_srai_epi16(_mm256_subs_epi16(l, spread(terms[1])), 6);
                channel[2][h] = _mm256_srai_epi16(_mm256_adds_epi16(l, spread(terms[2])), 6);
            }
            const __m256i b = _mm256_packus_epi16(channel[0][0], channel[0][1]);
            const __m256i g = _mm256_packus_epi16(channel[1][0], channel[1][1]);
            const __m256i r = _mm256_packus_epi16(channel[2][0], channel[2][1]);
            __m256i al = opaque;
            if constexpr (with_alpha)
                al = _mm256_packus_epi16(
                    _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + p))),
                    _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + p + 16))));
            const __m256i first = order == rgb_order::bgra ? b : r, third = order == rgb_order::bgra ? r : b;
            const __m256i fg_lo = _mm256_unpacklo_epi8(first, g), fg_hi = _mm256_unpackhi_epi8(first, g);
            const __m256i ta_lo = _mm256_unpacklo_epi8(third, al), ta_hi = _mm256_unpackhi_epi8(third, al);
            // Lane 0 | lane 1 of each: pixels 0-3 | 8-11, 4-7 | 12-15, 16-19 | 24-27, 20-23 | 28-31.
            const __m256i q0 = _mm256_unpacklo_epi16(fg_lo, ta_lo), q1 = _mm256_unpackhi_epi16(fg_lo, ta_lo);
            const __m256i q2 = _mm256_unpacklo_epi16(fg_hi, ta_hi), q3 = _mm256_unpackhi_epi16(fg_hi, ta_hi);
            __m256i* out = reinterpret_cast<__m256i*>(d + 4 * p);
            _mm256_storeu_si256(out, _mm256_permute2x128_si256(q0, q1, 0x20));
            _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(q0, q1, 0x31));
            _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(q2, q3, 0x20));
            _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(q2, q3, 0x31));
        }
        if (p < count)
            yuv_rgb::scalar_rows::row<m, order, with_alpha>(y + p, u + p / 2, v + p / 2, with_alpha ? a + p : nullptr,
                                                            d + 4 * p, count - p);
    }
};

}  // namespace
}  // namespace vyn::convert
