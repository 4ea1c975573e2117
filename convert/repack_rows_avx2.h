#pragma once
// The repack rows of the AVX2 build (the AVX-512 build takes them too): the
// 16-byte rows, with the YUY2 byte swap and the UYVY luma and chroma gathers
// in 32-byte steps. Internal linkage: see repack_kernels_impl.h.
#include "convert/repack_rows_ssse3.h"

namespace vyn::convert {
namespace {

struct avx2_repack_rows : ssse3_repack_rows {
    using base = repack::scalar_rows;
    static __m256i load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    // Each lane's luma bytes to its low half and its chroma bytes to its high
    // half; the 64-bit unpacks of two such registers and one 64-bit permute
    // put 32 of each in order. A step loads all before it stores, so y may be s.
    static __m256i sorted(const uint8_t* p) {
        const __m256i sort = _mm256_broadcastsi128_si256(_mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14));
        return _mm256_shuffle_epi8(load256(p), sort);
    }
    static void uyvy_luma(const uint8_t* s, uint8_t* y, int32_t pairs) {
        int32_t i = 0;
        for (; i + 16 <= pairs; i += 16) {
            const __m256i a = sorted(s + 4 * i), b = sorted(s + 4 * i + 32);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 2 * i),
                                _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
        }
        ssse3_repack_rows::uyvy_luma(s + 4 * i, y + 2 * i, pairs - i);
    }
    static void uyvy_split(const uint8_t* s, uint8_t* y, uint8_t* uv, int32_t pairs) {
        int32_t i = 0;
        for (; i + 16 <= pairs; i += 16) {
            const __m256i a = sorted(s + 4 * i), b = sorted(s + 4 * i + 32);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 2 * i),
                                _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + 2 * i),
                                _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
        }
        ssse3_repack_rows::uyvy_split(s + 4 * i, y + 2 * i, uv + 2 * i, pairs - i);
    }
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
