#pragma once
// The YUV to RGB rows in 512-bit steps for the file built with AVX-512: the
// AVX2 rows' sums and byte moves on four lanes, so the same bytes; a row's
// last pixels go through the AVX2 rows. Internal linkage: see
// repack_kernels_impl.h.
#include "platform/compiler/avx512_intrinsics.h"

#include "convert/yuv_rgb_rows_avx2.h"

namespace vyn::convert {
namespace {

// Sixty-four pixels a step. Lane L of a channel's packed bytes holds pixels
// 8L-8L+7 and 32+8L-32+8L+7; chroma words are placed so that the in-lane
// duplications give exactly those pixels' terms, and one two-source qword
// permute per output register puts the pixels back in order.
struct avx512_rows {
    template <const yuv_rgb_matrix& m, rgb_order order, bool with_alpha>
    static void row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* d,
                    int32_t count) {
        const __m512i k74 = _mm512_set1_epi16(74), bias = _mm512_set1_epi16(1192), mid = _mm512_set1_epi16(128);
        const __m512i kb = _mm512_set1_epi16(int16_t(m.kb)), kg1 = _mm512_set1_epi16(int16_t(m.kg1));
        const __m512i kg2 = _mm512_set1_epi16(int16_t(m.kg2)), kr = _mm512_set1_epi16(int16_t(m.kr));
        const __m512i opaque = _mm512_set1_epi8(-1);
        // Chroma qwords (four samples each) 0 4 1 5 2 6 3 7: lane L takes samples
        // 4L-4L+3 for the first 32 pixels and 16+4L-16+4L+3 for the next.
        const __m512i chroma_order = _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7);
        const __m512i first_half = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
        const __m512i second_half = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
        const int32_t whole = count & ~1;
        int32_t p = 0;
        for (; p + 64 <= whole; p += 64) {
            auto chroma = [&](const uint8_t* c) {
                return _mm512_sub_epi16(
                    _mm512_permutexvar_epi64(
                        chroma_order,
                        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + p / 2)))),
                    mid);
            };
            const __m512i cb = chroma(u), cr = chroma(v);
            const __m512i terms[3] = {
                m.kb == 128 ? _mm512_slli_epi16(cb, 7) : _mm512_mullo_epi16(cb, kb),
                _mm512_add_epi16(_mm512_mullo_epi16(cb, kg1), _mm512_mullo_epi16(cr, kg2)),
                _mm512_mullo_epi16(cr, kr)};
            __m512i channel[3][2];
            for (int h = 0; h < 2; ++h) {
                const __m512i yw =
                    _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + p + 32 * h)));
                const __m512i l = _mm512_sub_epi16(_mm512_mullo_epi16(yw, k74), bias);
                auto spread = [h](__m512i t) { return h == 0 ? _mm512_unpacklo_epi16(t, t) : _mm512_unpackhi_epi16(t, t); };
                channel[0][h] = _mm512_srai_epi16(_mm512_adds_epi16(l, spread(terms[0])), 6);
                channel[1][h] = _mm512_srai_epi16(_mm512_subs_epi16(l, spread(terms[1])), 6);
                channel[2][h] = _mm512_srai_epi16(_mm512_adds_epi16(l, spread(terms[2])), 6);
            }
            const __m512i b = _mm512_packus_epi16(channel[0][0], channel[0][1]);
            const __m512i g = _mm512_packus_epi16(channel[1][0], channel[1][1]);
            const __m512i r = _mm512_packus_epi16(channel[2][0], channel[2][1]);
            __m512i al = opaque;
            if constexpr (with_alpha)
                al = _mm512_packus_epi16(
                    _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + p))),
                    _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + p + 32))));
            const __m512i first = order == rgb_order::bgra ? b : r, third = order == rgb_order::bgra ? r : b;
            const __m512i fg_lo = _mm512_unpacklo_epi8(first, g), fg_hi = _mm512_unpackhi_epi8(first, g);
            const __m512i ta_lo = _mm512_unpacklo_epi8(third, al), ta_hi = _mm512_unpackhi_epi8(third, al);
            // Lane L of each: pixels 8L-8L+3, 8L+4-8L+7, then the same 32 on.
            const __m512i q0 = _mm512_unpacklo_epi16(fg_lo, ta_lo), q1 = _mm512_unpackhi_epi16(fg_lo, ta_lo);
            const __m512i q2 = _mm512_unpacklo_epi16(fg_hi, ta_hi), q3 = _mm512_unpackhi_epi16(fg_hi, ta_hi);
            uint8_t* out = d + 4 * p;
            _mm512_storeu_si512(out, _mm512_permutex2var_epi64(q0, first_half, q1));
            _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi64(q0, second_half, q1));
            _mm512_storeu_si512(out + 128, _mm512_permutex2var_epi64(q2, first_half, q3));
            _mm512_storeu_si512(out + 192, _mm512_permutex2var_epi64(q2, second_half, q3));
        }
        if (p < count)
            avx2_rows::row<m, order, with_alpha>(y + p, u + p / 2, v + p / 2, with_alpha ? a + p : nullptr, d + 4 * p,
                                                 count - p);
    }
};

}  // namespace
}  // namespace vyn::convert
