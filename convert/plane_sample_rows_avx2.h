#pragma once
// The plane-sample rows in 256-bit steps, for the files built with AVX2 (the
// AVX-512 build takes them too). Internal linkage: see repack_kernels_impl.h.
#include <immintrin.h>

#include "convert/plane_sample_kernels_impl.h"

namespace vyn::convert {
namespace {

// The opaque copy in 256-bit steps, 32 pixels at a time into four AND
// accumulators; the rest of the rows as the portable loops build them here.
struct avx2_rows : plane_sample::scalar_rows {
    static uint32_t copy_u32_and(const uint8_t* s, uint8_t* d, int32_t n) {
        // An overlapping destination takes the in-order loop.
        const uintptr_t a = uintptr_t(s), b = uintptr_t(d), bytes = 4 * uintptr_t(n);
        if (b < a + bytes && a < b + bytes) return scalar_rows::copy_u32_and(s, d, n);
        __m256i acc[4];
        for (auto& x : acc) x = _mm256_set1_epi32(-1);
        int32_t i = 0;
        for (; i + 32 <= n; i += 32)
            for (int k = 0; k < 4; ++k) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * int64_t(i) + 32 * k));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * int64_t(i) + 32 * k), v);
                acc[k] = _mm256_and_si256(acc[k], v);
            }
        const __m256i all = _mm256_and_si256(_mm256_and_si256(acc[0], acc[1]), _mm256_and_si256(acc[2], acc[3]));
        __m128i f = _mm_and_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
        f = _mm_and_si128(f, _mm_shuffle_epi32(f, 0x4E));
        f = _mm_and_si128(f, _mm_shuffle_epi32(f, 0xB1));
        return uint32_t(_mm_cvtsi128_si32(f)) & scalar_rows::copy_u32_and(s + 4 * int64_t(i), d + 4 * int64_t(i), n - i);
    }
};

}  // namespace
}  // namespace vyn::convert
