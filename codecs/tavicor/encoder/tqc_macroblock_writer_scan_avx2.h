#pragma once
// Scan masks of all sixteen blocks with AVX2 byte shuffles, for the vector macroblock writers.
// Include only from files built for AVX2 or better.
#include <immintrin.h>

#include "codecs/tavicor/encoder/tqc_macroblock.h"

namespace tqc_writer_detail {
namespace {

// All sixteen masks, whatever the mode: bits reversed in each byte by nibble look-ups, then the
// bytes of each 64-bit lane.
void scan_masks_avx2(const tqc_macroblock_state* s, const tqc_block_order&, uint64_t* out) {
    const __m256i reversed_nibbles = _mm256_setr_epi8(0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15,
                                                      0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15);
    const __m256i reversed_high = _mm256_slli_epi16(reversed_nibbles, 4);
    const __m256i low = _mm256_set1_epi8(0x0F);
    const __m256i byte_order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                                7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    for (int i = 0; i < 16; i += 4) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s->ac_masks + i));
        const __m256i r = _mm256_or_si256(_mm256_shuffle_epi8(reversed_high, _mm256_and_si256(v, low)),
                                          _mm256_shuffle_epi8(reversed_nibbles, _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(r, byte_order));
    }
}

}  // namespace
}  // namespace tqc_writer_detail
