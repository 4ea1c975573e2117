#pragma once
// UYVY, and UYVY with an alpha plane, to `yuva` and AYUV, and `yuva` to PA16,
// with byte shuffles, four pairs a step, for the files built with SSSE3 and wider sets (the work
// is loads and stores: wider steps would not pay). Where the destination
// overlaps a source the plain loops run instead. Internal linkage: see
// repack_kernels_impl.h.
#include <immintrin.h>

#include "convert/uyvy_unpack_kernels_impl.h"

namespace vyn::convert {
namespace {

struct ssse3_444_rows {
    using plain = uyvy_unpack::plain_444_rows;
    static __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static bool apart(const uint8_t* a, int64_t a_bytes, const uint8_t* b, int64_t b_bytes) {
        return a + a_bytes <= b || b + b_bytes <= a;
    }
    // Pixels 0-3 and 4-7 of four UYVY pairs as Y, U, V, 0 (or V, U, Y, 0 for AYUV).
    template <bool ayuv>
    static void spread(__m128i in, __m128i& lo, __m128i& hi) {
        const __m128i yuv_lo = _mm_setr_epi8(1, 0, 2, -1, 3, 0, 2, -1, 5, 4, 6, -1, 7, 4, 6, -1);
        const __m128i yuv_hi = _mm_setr_epi8(9, 8, 10, -1, 11, 8, 10, -1, 13, 12, 14, -1, 15, 12, 14, -1);
        const __m128i vuy_lo = _mm_setr_epi8(2, 0, 1, -1, 2, 0, 3, -1, 6, 4, 5, -1, 6, 4, 7, -1);
        const __m128i vuy_hi = _mm_setr_epi8(10, 8, 9, -1, 10, 8, 11, -1, 14, 12, 13, -1, 14, 12, 15, -1);
        lo = _mm_shuffle_epi8(in, ayuv ? vuy_lo : yuv_lo);
        hi = _mm_shuffle_epi8(in, ayuv ? vuy_hi : yuv_hi);
    }

    static void yuva_pairs(const uint8_t* s, uint8_t* d, int32_t pairs) {
        int32_t i = 0;
        if (apart(s, 4 * int64_t(pairs), d, 8 * int64_t(pairs))) {
            const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
            for (; i + 4 <= pairs; i += 4) {
                __m128i lo, hi;
                spread<false>(load(s + 4 * i), lo, hi);
                store(d + 8 * i, _mm_or_si128(lo, opaque));
                store(d + 8 * i + 16, _mm_or_si128(hi, opaque));
            }
        }
        plain::yuva_pairs(s + 4 * i, d + 8 * i, pairs - i);
    }

    template <bool ayuv>
    static void uyva_444_pairs(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t pairs) {
        int32_t i = 0;
        const int64_t out = 8 * int64_t(pairs);
        if (apart(s, 4 * int64_t(pairs), d, out) && apart(a, 2 * int64_t(pairs), d, out)) {
            const __m128i alpha_lo = _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3);
            const __m128i alpha_hi = _mm_setr_epi8(-1, -1, -1, 4, -1, -1, -1, 5, -1, -1, -1, 6, -1, -1, -1, 7);
            for (; i + 4 <= pairs; i += 4) {
                __m128i lo, hi;
                spread<ayuv>(load(s + 4 * i), lo, hi);
                const __m128i al = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 2 * i));
                store(d + 8 * i, _mm_or_si128(lo, _mm_shuffle_epi8(al, alpha_lo)));
                store(d + 8 * i + 16, _mm_or_si128(hi, _mm_shuffle_epi8(al, alpha_hi)));
            }
        }
        plain::uyva_444_pairs<ayuv>(s + 4 * i, a + 2 * i, d + 8 * i, pairs - i);
    }

    // Four pairs a step: words Y x 256, the first pixel's U x 256 and V x 256,
    // alpha A x 257.
    static uint8_t pa16_pairs(const uint8_t* s, uint8_t* y, uint8_t* uv, uint8_t* a, int32_t pairs) {
        int32_t i = 0;
        uint8_t all = 255;
        const int64_t in = 8 * int64_t(pairs), out = 4 * int64_t(pairs);
        if (apart(s, in, y, out) && apart(s, in, uv, out) && apart(s, in, a, out)) {
            const __m128i luma = _mm_setr_epi8(-1, 0, -1, 4, -1, 8, -1, 12, -1, -1, -1, -1, -1, -1, -1, -1);
            const __m128i chroma = _mm_setr_epi8(-1, 1, -1, 2, -1, 9, -1, 10, -1, -1, -1, -1, -1, -1, -1, -1);
            const __m128i alpha = _mm_setr_epi8(3, 3, 7, 7, 11, 11, 15, 15, -1, -1, -1, -1, -1, -1, -1, -1);
            const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
            __m128i acc = opaque;
            for (; i + 4 <= pairs; i += 4) {
                const __m128i p0 = load(s + 8 * i), p1 = load(s + 8 * i + 16);
                auto both = [&](__m128i m) {
                    return _mm_unpacklo_epi64(_mm_shuffle_epi8(p0, m), _mm_shuffle_epi8(p1, m));
                };
                store(y + 4 * i, both(luma));
                store(uv + 4 * i, both(chroma));
                store(a + 4 * i, both(alpha));
                acc = _mm_and_si128(acc, _mm_and_si128(p0, p1));
            }
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(acc, opaque), opaque)) != 0xFFFF) all = 0;
        }
        return uint8_t(all & plain::pa16_pairs(s + 8 * i, y + 4 * i, uv + 4 * i, a + 4 * i, pairs - i));
    }
};

}  // namespace
}  // namespace vyn::convert
