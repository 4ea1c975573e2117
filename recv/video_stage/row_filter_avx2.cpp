/*
 * Filters a row 32 bytes at a time in 16-bit sums and leaves the last n % 32 bytes to the portable
 * kernel; the caller must know that the CPU has AVX2, as the kernel selection does.
 */
#include "recv/video_stage/row_filter.h"

#include <immintrin.h>

namespace vyn::reference::recv {

void row_121_avx2(uint8_t* prev, uint8_t* cur, const uint8_t* next, size_t n) {
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next + i));
        // unpack/pack work per 128-bit lane, so the pack restores the order.
        const __m256i lo = _mm256_srli_epi16(
            _mm256_add_epi16(
                _mm256_add_epi16(_mm256_unpacklo_epi8(p, zero), _mm256_unpacklo_epi8(b, zero)),
                _mm256_slli_epi16(_mm256_unpacklo_epi8(c, zero), 1)),
            2);
        // The largest sum is 255 + 2 x 255 + 255 = 1020, which the shift brings back to 255, so
        // the saturating pack never clips.
        const __m256i hi = _mm256_srli_epi16(
            _mm256_add_epi16(
                _mm256_add_epi16(_mm256_unpackhi_epi8(p, zero), _mm256_unpackhi_epi8(b, zero)),
                _mm256_slli_epi16(_mm256_unpackhi_epi8(c, zero), 1)),
            2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + i), _mm256_packus_epi16(lo, hi));
        // c was loaded before cur was overwritten, so prev receives the unfiltered row.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(prev + i), c);
    }
    if (i < n) row_121_portable(prev + i, cur + i, next + i, n - i);
}

}  // namespace vyn::reference::recv
