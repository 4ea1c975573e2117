/*
 * Filters a row 16 bytes at a time in 16-bit sums and leaves the last n % 16 bytes to the portable
 * kernel; it must run only on a CPU with SSE4.1.
 */
#include "recv/video_stage/row_filter.h"

#include <smmintrin.h>

namespace vyn::reference::recv {

void row_121_sse41(uint8_t* prev, uint8_t* cur, const uint8_t* next, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + i));
        const __m128i lo = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(b, zero)),
                          _mm_slli_epi16(_mm_unpacklo_epi8(c, zero), 1)),
            2);
        // Interleaving with zero widens bytes to 16 bits, enough for the largest sum of 1020;
        // shifted, it is at most 255, so the pack does not clip.
        const __m128i hi = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(b, zero)),
                          _mm_slli_epi16(_mm_unpackhi_epi8(c, zero), 1)),
            2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), _mm_packus_epi16(lo, hi));
        // prev takes the row as loaded, not the result just stored in cur.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(prev + i), c);
    }
    if (i < n) row_121_portable(prev + i, cur + i, next + i, n - i);
}

}  // namespace vyn::reference::recv
