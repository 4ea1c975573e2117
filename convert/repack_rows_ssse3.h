/*
 * Converts rows in whole vector steps, then passes what is left to the scalar row of the same
 * name, with the pointers moved past the finished part, so a row of any length gets the bytes the
 * plain loop would write. The picture walks take the struct as their row type. Loads and stores
 * are unaligned, so row pointers need no alignment.
 */
#pragma once
// Repack rows written with byte shuffles and interleaves, for the files built
// with SSSE3 and wider sets. 16-byte steps: the work is loads and stores, and
// in-lane unpacks keep the bytes in order without lane crossings. Internal
// linkage: see repack_kernels_impl.h.
#include <immintrin.h>

#include "convert/repack_kernels_impl.h"

namespace vyn::convert {
namespace {

// The rows replace the inherited ones by name at compile time, so a renamed row would silently
// fall back to the scalar loop, as ayuv_pairs does here.
struct ssse3_repack_rows : repack::scalar_rows {
    using base = repack::scalar_rows;
    static __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

    static void interleave_uv(const uint8_t* u, const uint8_t* v, uint8_t* uv, int32_t n) {
        int32_t i = 0;
        // With n = 40, two steps write 64 bytes and the scalar row takes the last 8 samples.
        for (; i + 16 <= n; i += 16) {
            const __m128i a = load(u + i), b = load(v + i);
            store(uv + 2 * i, _mm_unpacklo_epi8(a, b));
            store(uv + 2 * i + 16, _mm_unpackhi_epi8(a, b));
        }
        base::interleave_uv(u + i, v + i, uv + 2 * i, n - i);
    }
    static void widen(const uint8_t* s, uint8_t* d, int32_t n) {
        const __m128i zero = _mm_setzero_si128();
        int32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i a = load(s + i);
            // Zero as the first operand lands in each word's low byte: 18 becomes the bytes 0, 18,
            // the word 4608.
            store(d + 2 * i, _mm_unpacklo_epi8(zero, a));
            store(d + 2 * i + 16, _mm_unpackhi_epi8(zero, a));
        }
        base::widen(s + i, d + 2 * i, n - i);
    }
    // Sixteen pairs a step: (U, V) pairs interleaved, then with the luma bytes.
    static void put_uyvy(__m128i uv_lo, __m128i uv_hi, const uint8_t* y, uint8_t* d) {
        const __m128i y0 = load(y), y1 = load(y + 16);
        // Chroma comes first so that it falls on the even bytes: U0, Y0, V0, Y1.
        store(d, _mm_unpacklo_epi8(uv_lo, y0));
        store(d + 16, _mm_unpackhi_epi8(uv_lo, y0));
        store(d + 32, _mm_unpacklo_epi8(uv_hi, y1));
        store(d + 48, _mm_unpackhi_epi8(uv_hi, y1));
    }
    static void planar_to_uyvy(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
        int32_t i = 0;
        for (; i + 16 <= pairs; i += 16) {
            const __m128i a = load(u + i), b = load(v + i);
            put_uyvy(_mm_unpacklo_epi8(a, b), _mm_unpackhi_epi8(a, b), y + 2 * i, d + 4 * i);
        }
        base::planar_to_uyvy(y + 2 * i, u + i, v + i, d + 4 * i, pairs - i);
    }
    static void semi_planar_to_uyvy(const uint8_t* y, const uint8_t* uv, uint8_t* d, int32_t pairs) {
        int32_t i = 0;
        // NV12 chroma is already interleaved, so 32 bytes of it load directly as the two chroma
        // registers.
        for (; i + 16 <= pairs; i += 16) put_uyvy(load(uv + 2 * i), load(uv + 2 * i + 16), y + 2 * i, d + 4 * i);
        base::semi_planar_to_uyvy(y + 2 * i, uv + 2 * i, d + 4 * i, pairs - i);
    }
    // Odd bytes of 32 UYVY bytes in order; a step loads all before it stores,
    // so y may be s itself.
    static void uyvy_luma(const uint8_t* s, uint8_t* y, int32_t pairs) {
        // An index of -1 writes zero; that upper half is dropped by the 64-bit unpack below.
        const __m128i odd = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
        int32_t i = 0;
        for (; i + 8 <= pairs; i += 8) {
            const __m128i a = _mm_shuffle_epi8(load(s + 4 * i), odd), b = _mm_shuffle_epi8(load(s + 4 * i + 16), odd);
            // In place, the step at i = 8 writes bytes 16 to 31 while the next one reads from 64,
            // so no unread source is lost.
            store(y + 2 * i, _mm_unpacklo_epi64(a, b));
        }
        base::uyvy_luma(s + 4 * i, y + 2 * i, pairs - i);
    }
    static void uyvy_split(const uint8_t* s, uint8_t* y, uint8_t* uv, int32_t pairs) {
        // Luma goes to the low half and chroma, already in U, V order, to the high half, so one
        // unpack of each kind completes both outputs.
        const __m128i sort = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14);
        int32_t i = 0;
        for (; i + 8 <= pairs; i += 8) {
            const __m128i a = _mm_shuffle_epi8(load(s + 4 * i), sort), b = _mm_shuffle_epi8(load(s + 4 * i + 16), sort);
            store(y + 2 * i, _mm_unpacklo_epi64(a, b));
            store(uv + 2 * i, _mm_unpackhi_epi64(a, b));
        }
        base::uyvy_split(s + 4 * i, y + 2 * i, uv + 2 * i, pairs - i);
    }
    static void swap_units(const uint8_t* s, uint8_t* d, int32_t units) {
        const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
        int32_t i = 0;
        for (; i + 16 <= units; i += 16) {
            store(d + 2 * i, _mm_shuffle_epi8(load(s + 2 * i), swap));
            store(d + 2 * i + 16, _mm_shuffle_epi8(load(s + 2 * i + 16), swap));
        }
        // The scalar tail writes a unit's first byte before reading it from s, so d must not be s.
        base::swap_units(s + 2 * i, d + 2 * i, units - i);
    }
};

}  // namespace
}  // namespace vyn::convert
