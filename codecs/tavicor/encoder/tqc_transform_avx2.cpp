// AVX2 forward DCT with quantisation: the horizontal pass takes two rows a step.
#include <immintrin.h>

#include "codecs/tavicor/encoder/tqc_transform.h"
#include "codecs/tavicor/encoder/tqc_transform_vertical_sse.h"

namespace {

// Coefficients of rows 2p and 2p + 1 side by side: [p][u] = 16 values.
struct paired_table {
    alignas(32) int16_t c[4][8][16];
    paired_table() {
        const int16_t* coef = tqc_fdct_row_coefficients();
        for (int p = 0; p < 4; ++p)
            for (int u = 0; u < 8; ++u)
                for (int x = 0; x < 8; ++x) {
                    c[p][u][x] = coef[((2 * p) * 8 + u) * 8 + x];
                    c[p][u][8 + x] = coef[((2 * p + 1) * 8 + u) * 8 + x];
                }
    }
};

}  // namespace

void tqc_fdct_quantize_avx2(int16_t* b, const uint16_t* recip) {
    alignas(32) int16_t t[64];
    tqc_transform_detail::vertical_pass(b, t);
    static const paired_table table;
    const __m256i round_plain = _mm256_set1_epi32(8);
    const __m256i round_dc = _mm256_setr_epi32(6, 8, 8, 8, 8, 8, 8, 8);  // row 0 or 4 in the low lane
    for (int p = 0; p < 4; ++p) {
        const __m256i rows = _mm256_load_si256(reinterpret_cast<const __m256i*>(t + 16 * p));
        const __m256i* c = reinterpret_cast<const __m256i*>(table.c[p]);
        __m256i m[8];
        for (int u = 0; u < 8; ++u) m[u] = _mm256_madd_epi16(rows, _mm256_load_si256(c + u));
        __m256i lo = _mm256_hadd_epi32(_mm256_hadd_epi32(m[0], m[1]), _mm256_hadd_epi32(m[2], m[3]));
        __m256i hi = _mm256_hadd_epi32(_mm256_hadd_epi32(m[4], m[5]), _mm256_hadd_epi32(m[6], m[7]));
        const __m256i round = (p & 1) == 0 ? round_dc : round_plain;
        lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_srai_epi32(lo, 16), round), 4);
        hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_srai_epi32(hi, 16), round), 4);
        const __m256i f = _mm256_packs_epi32(lo, hi);
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(recip + 16 * p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 16 * p), _mm256_mulhrs_epi16(f, r));
    }
}
