// AVX2 fetch kernels for packed 4:2:2 (UYVY, YUY2) full and bottom-edge macroblocks: one
// 16-pixel row a load.
#include <immintrin.h>

#include <algorithm>

#include "codecs/tavicor/encoder/tqc_fetch.h"
#include "codecs/tavicor/encoder/tqc_fetch_rows.h"

using namespace tqc_fetch_detail;

namespace {

inline void store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <bool Uyvy>
void packed_lines(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y, uint32_t lines) {
    const uint8_t* s = p->plane[0] + size_t(y) * p->stride[0] + 2 * size_t(x);
    const __m256i low = _mm256_set1_epi16(0xFF);
    // per lane: c0 d0 c1 d1 c2 d2 c3 d3 -> c0..c3 d0..d3
    const __m256i split = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
                                           0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    for (uint32_t r = 0; r < lines; ++r, s += p->stride[0]) {
        // the rows of the macroblocks to come: one line apart in memory, too far for the hardware
        _mm_prefetch(reinterpret_cast<const char*>(s + 256), _MM_HINT_T0);
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        const __m256i luma = _mm256_slli_epi16(Uyvy ? _mm256_srli_epi16(v, 8) : _mm256_and_si256(v, low), 3);
        const __m256i chroma = _mm256_slli_epi16(Uyvy ? _mm256_and_si256(v, low) : _mm256_srli_epi16(v, 8), 3);
        // (cb0..3 cr0..3 | cb4..7 cr4..7) -> (cb0..7 | cr0..7)
        const __m256i planar = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(chroma, split), 0xD8);
        int16_t* y_row = luma_row(mb, r);
        store(y_row, _mm256_castsi256_si128(luma));
        store(y_row + 64, _mm256_extracti128_si256(luma, 1));
        store(cb_row(mb, r), _mm256_castsi256_si128(planar));
        store(cr_row(mb, r), _mm256_extracti128_si256(planar, 1));
    }
}

uint32_t lines_left(const tqc_picture* p, uint32_t y) { return std::min(p->height - y, 16u); }

}  // namespace

void tqc_fetch_uyvy_avx2(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) { packed_lines<true>(mb, p, x, y, 16); }
void tqc_fetch_uyvy_bottom_avx2(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    packed_lines<true>(mb, p, x, y, n);
    finish_bottom(mb, n, with_luma | with_chroma422);
}
void tqc_fetch_yuy2_avx2(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) { packed_lines<false>(mb, p, x, y, 16); }
void tqc_fetch_yuy2_bottom_avx2(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    packed_lines<false>(mb, p, x, y, n);
    finish_bottom(mb, n, with_luma | with_chroma422);
}
