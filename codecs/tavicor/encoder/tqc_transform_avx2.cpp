// AVX2 forward DCT with quantisation of one block: the row pass takes two rows a step, each by
// halves as in the paired kernel.
#include <immintrin.h>

#include "codecs/tavicor/encoder/tqc_transform.h"
#include "codecs/tavicor/encoder/tqc_transform_vertical_sse.h"

namespace {

// [p][k]: rows 2p (low lane) and 2p + 1 (high lane), each (C[2k][0..3], C[2k + 1][3..0]).
struct paired_rows {
    alignas(32) int16_t c[4][4][16];
    paired_rows() {
        // Even-u cosines are symmetric about the row's middle and odd-u ones antisymmetric, so
        // four coefficients per output are enough.
        const int16_t* coef = tqc_fdct_row_coefficients();
        for (int p = 0; p < 4; ++p)
            for (int lane = 0; lane < 2; ++lane) {
                const int v = 2 * p + lane;
                for (int k = 0; k < 4; ++k)
                    for (int x = 0; x < 4; ++x) {
                        c[p][k][8 * lane + x] = coef[(v * 8 + 2 * k) * 8 + x];
                        // Reversed because the differences in the upper words run from columns 3
                        // and 4 outwards to 0 and 7.
                        c[p][k][8 * lane + 4 + x] = coef[(v * 8 + 2 * k + 1) * 8 + (3 - x)];
                    }
            }
    }
};

}  // namespace

void tqc_fdct_quantize_avx2(int16_t* b, const uint16_t* recip) {
    alignas(32) int16_t t[64];
    // The whole block is transformed into t first, so the loop can overwrite b row by row.
    tqc_transform_detail::vertical_pass(b, t);
    static const paired_rows table;
    const __m256i round_plain = _mm256_set1_epi32(8);
    const __m256i round_dc = _mm256_setr_epi32(6, 8, 8, 8, 8, 8, 8, 8);  // row 0 or 4 in the low lane
    const __m256i reverse_words = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,
                                                   14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    for (int p = 0; p < 4; ++p) {
        const __m256i rows = _mm256_load_si256(reinterpret_cast<const __m256i*>(t + 16 * p));
        const __m256i r = _mm256_shuffle_epi8(rows, reverse_words);
        // Words 0 to 3 become x0+x7, x1+x6, x2+x5, x3+x4 and words 4 to 7 become x3-x4, x2-x5,
        // x1-x6, x0-x7.
        const __m256i e = _mm256_blend_epi16(_mm256_add_epi16(rows, r), _mm256_sub_epi16(r, rows), 0xF0);
        const __m256i* c = reinterpret_cast<const __m256i*>(table.c[p]);
        // The horizontal add completes the dot products for u = 0 to 3 in each lane; the next line
        // does u = 4 to 7.
        __m256i lo = _mm256_hadd_epi32(_mm256_madd_epi16(e, _mm256_load_si256(c + 0)), _mm256_madd_epi16(e, _mm256_load_si256(c + 1)));
        __m256i hi = _mm256_hadd_epi32(_mm256_madd_epi16(e, _mm256_load_si256(c + 2)), _mm256_madd_epi16(e, _mm256_load_si256(c + 3)));
        // Even p puts row 0 or 4 in the low lane, where element 0 is u = 0 in lo and u = 4 in hi.
        const __m256i round = (p & 1) == 0 ? round_dc : round_plain;
        lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_srai_epi32(lo, 16), round), 4);
        hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_srai_epi32(hi, 16), round), 4);
        // Packing works within lanes, and each lane is one row, so the columns come out in order
        // without a permute.
        const __m256i f = _mm256_packs_epi32(lo, hi);
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(recip + 16 * p));
        // The multiply is signed, so reciprocals must not exceed 32767; a coefficient of 100 with
        // reciprocal 8192 gives 25.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 16 * p), _mm256_mulhrs_epi16(f, q));
    }
}
