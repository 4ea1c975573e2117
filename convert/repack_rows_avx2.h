#pragma once
// The repack rows of the AVX2 build (the AVX-512 build takes them too): the
// 16-byte rows, with the byte swap of YUY2 in 32-byte steps. Internal linkage:
// see repack_kernels_impl.h.
#include "convert/repack_rows_ssse3.h"

namespace vyn::convert {
namespace {

struct avx2_repack_rows : ssse3_repack_rows {
    using base = repack::scalar_rows;
    static void swap_units(const uint8_t* s, uint8_t* d, int32_t units) {
        const __m256i swap = _mm256_broadcastsi128_si256(_mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
        int32_t i = 0;
        for (; i + 32 <= units; i += 32) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * i + 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i), _mm256_shuffle_epi8(a, swap));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i + 32), _mm256_shuffle_epi8(b, swap));
        }
        base::swap_units(s + 2 * i, d + 2 * i, units - i);
    }
};

}  // namespace
}  // namespace vyn::convert
