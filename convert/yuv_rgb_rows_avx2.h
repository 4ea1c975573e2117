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
// per output register puts the pixels back in order. The 16-bit-word rows of
// the decoded-picture families take the same steps with no narrowed copy.
struct avx2_rows {
    // One step: chroma words cb and cr (less 128) in the order 0-3 8-11 | 4-7
    // 12-15 of the step's samples, luma words of pixels 0-15 and 16-31, alpha
    // bytes of the 32 pixels as the packs leave them (or all 255).
    template <const yuv_rgb_matrix& m, rgb_order order>
    [[gnu::always_inline]] static void step(__m256i cb, __m256i cr, const __m256i (&luma)[2], __m256i al, uint8_t* d) {
        const __m256i k74 = _mm256_set1_epi16(74), bias = _mm256_set1_epi16(1192);
        const __m256i kb = _mm256_set1_epi16(int16_t(m.kb)), kg1 = _mm256_set1_epi16(int16_t(m.kg1));
        const __m256i kg2 = _mm256_set1_epi16(int16_t(m.kg2)), kr = _mm256_set1_epi16(int16_t(m.kr));
        // The terms are formed once per chroma sample, and the in-lane
        // duplications then give the terms of pixels 0-15 and 16-31.
        const __m256i terms[3] = {
            m.kb == 128 ? _mm256_slli_epi16(cb, 7) : _mm256_mullo_epi16(cb, kb),
            _mm256_add_epi16(_mm256_mullo_epi16(cb, kg1), _mm256_mullo_epi16(cr, kg2)),
            _mm256_mullo_epi16(cr, kr)};
        __m256i channel[3][2];
        for (int h = 0; h < 2; ++h) {
            const __m256i l = _mm256_sub_epi16(_mm256_mullo_epi16(luma[h], k74), bias);
            auto spread = [h](__m256i t) { return h == 0 ? _mm256_unpacklo_epi16(t, t) : _mm256_unpackhi_epi16(t, t); };
            channel[0][h] = _mm256_srai_epi16(_mm256_adds_epi16(l, spread(terms[0])), 6);
            channel[1][h] = _mm256_srai_epi16(_mm256_subs_epi16(l, spread(terms[1])), 6);
            channel[2][h] = _mm256_srai_epi16(_mm256_adds_epi16(l, spread(terms[2])), 6);
        }
        const __m256i b = _mm256_packus_epi16(channel[0][0], channel[0][1]);
        const __m256i g = _mm256_packus_epi16(channel[1][0], channel[1][1]);
        const __m256i r = _mm256_packus_epi16(channel[2][0], channel[2][1]);
        const __m256i first = order == rgb_order::bgra ? b : r, third = order == rgb_order::bgra ? r : b;
        const __m256i fg_lo = _mm256_unpacklo_epi8(first, g), fg_hi = _mm256_unpackhi_epi8(first, g);
        const __m256i ta_lo = _mm256_unpacklo_epi8(third, al), ta_hi = _mm256_unpackhi_epi8(third, al);
        // Lane 0 | lane 1 of each: pixels 0-3 | 8-11, 4-7 | 12-15, 16-19 | 24-27, 20-23 | 28-31.
        const __m256i q0 = _mm256_unpacklo_epi16(fg_lo, ta_lo), q1 = _mm256_unpackhi_epi16(fg_lo, ta_lo);
        const __m256i q2 = _mm256_unpacklo_epi16(fg_hi, ta_hi), q3 = _mm256_unpackhi_epi16(fg_hi, ta_hi);
        __m256i* out = reinterpret_cast<__m256i*>(d);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(q0, q1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(q0, q1, 0x31));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(q2, q3, 0x20));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(q2, q3, 0x31));
    }

    template <const yuv_rgb_matrix& m, rgb_order order, bool with_alpha>
    static void row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* d,
                    int32_t count) {
        const __m256i mid = _mm256_set1_epi16(128);
        const int32_t whole = count & ~1;
        int32_t p = 0;
        for (; p + 32 <= whole; p += 32) {
            // Chroma words in the order 0-3 8-11 | 4-7 12-15.
            auto chroma = [&](const uint8_t* c) {
                return _mm256_sub_epi16(
                    _mm256_permute4x64_epi64(
                        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + p / 2))),
                        _MM_SHUFFLE(3, 1, 2, 0)),
                    mid);
            };
            auto widen = [](const uint8_t* q) {
                return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
            };
            const __m256i luma[2] = {widen(y + p), widen(y + p + 16)};
            __m256i al = _mm256_set1_epi8(-1);
            if constexpr (with_alpha) al = _mm256_packus_epi16(widen(a + p), widen(a + p + 16));
            step<m, order>(chroma(u), chroma(v), luma, al, d + 4 * p);
        }
        if (p < count)
            yuv_rgb::scalar_rows::row<m, order, with_alpha>(y + p, u + p / 2, v + p / 2, with_alpha ? a + p : nullptr,
                                                            d + 4 * p, count - p);
    }

    // Rows of 16-bit words read straight into the steps, as the 8-bit row
    // would convert them narrowed: luma as word >> shift, chroma from planar
    // words (word >> 2, semi_planar false) or from the high bytes of (Cb, Cr)
    // word pairs (semi_planar true, shift 8). Whole steps of 16 pairs only;
    // returns the pairs done, or -1 when a planar word above 1023 was met (its
    // value does not narrow to a byte; the caller converts those pairs again).
    template <bool semi_planar, const yuv_rgb_matrix& m, rgb_order order>
    static int32_t word_steps(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
        constexpr int shift = semi_planar ? 8 : 2;
        const __m256i mid = _mm256_set1_epi16(128), opaque = _mm256_set1_epi8(-1), low_byte = _mm256_set1_epi32(0xFF);
        auto load = [](const uint8_t* q) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)); };
        __m256i seen = _mm256_setzero_si256();
        int32_t k = 0;
        for (; k + 16 <= pairs; k += 16) {
            const __m256i y0 = load(y + 4 * k), y1 = load(y + 4 * k + 32);
            __m256i cb, cr;
            if constexpr (semi_planar) {
                // Pairs 0-7 and 8-15 as (Cb, Cr) dwords; the 32-bit packs give the
                // order 0-3 8-11 | 4-7 12-15.
                const __m256i c0 = load(u + 4 * k), c1 = load(u + 4 * k + 32);
                cb = _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(c0, 8), low_byte),
                                         _mm256_and_si256(_mm256_srli_epi32(c1, 8), low_byte));
                cr = _mm256_packus_epi32(_mm256_srli_epi32(c0, 24), _mm256_srli_epi32(c1, 24));
            } else {
                const __m256i u16 = load(u + 2 * k), v16 = load(v + 2 * k);
                seen = _mm256_or_si256(seen, _mm256_or_si256(_mm256_or_si256(y0, y1), _mm256_or_si256(u16, v16)));
                cb = _mm256_permute4x64_epi64(_mm256_srli_epi16(u16, 2), _MM_SHUFFLE(3, 1, 2, 0));
                cr = _mm256_permute4x64_epi64(_mm256_srli_epi16(v16, 2), _MM_SHUFFLE(3, 1, 2, 0));
            }
            const __m256i luma[2] = {_mm256_srli_epi16(y0, shift), _mm256_srli_epi16(y1, shift)};
            step<m, order>(_mm256_sub_epi16(cb, mid), _mm256_sub_epi16(cr, mid), luma, opaque, d + 8 * k);
        }
        if (!_mm256_testz_si256(seen, _mm256_set1_epi16(int16_t(0xFC00)))) return -1;
        return k;
    }
};

}  // namespace
}  // namespace vyn::convert
