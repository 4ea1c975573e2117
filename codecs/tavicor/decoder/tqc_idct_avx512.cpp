// GCC 12 flags the undefined upper halves inside its own AVX-512 intrinsics.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "codecs/tavicor/decoder/tqc_idct_avx512_core.h"

namespace vyn::tavicor {
namespace {

// Results out[r]: row r of the four blocks, lane j block j; before the final shift.
// The columns are put in order: 8-bit samples by a byte shuffle within lanes, 16-bit
// by word permutes.
template <bool eight_bit>
VYN_INLINE void store_group(int16_t* const* p, const __m512i (&out)[8]) {
    if constexpr (eight_bit) {
        // Columns put in order within each lane, then lanes transposed.
        const __m512i order = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, 11, 15, 14, 13, 12));
        __m512i v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = _mm512_shuffle_epi8(_mm512_packus_epi16(_mm512_srai_epi16(out[2 * i], 6), _mm512_srai_epi16(out[2 * i + 1], 6)), order);
        __m512i blocks[4];
        transpose_lanes(v[0], v[1], v[2], v[3], blocks);
        for (int b = 0; b < 4; ++b) _mm512_storeu_si512(p[b], blocks[b]);
    } else {
        const __m512i zero = _mm512_setzero_si512(), top = _mm512_set1_epi16(2047);
        const __m512i even = load(tables.store16[0]), odd = load(tables.store16[1]);
        for (int h = 0; h < 2; ++h) {
            __m512i v[4];
            for (int i = 0; i < 4; ++i) v[i] = _mm512_min_epi16(_mm512_max_epi16(_mm512_srai_epi16(out[4 * h + i], 3), zero), top);
            const __m512i t0 = _mm512_shuffle_i64x2(v[0], v[1], 0x44), t1 = _mm512_shuffle_i64x2(v[0], v[1], 0xEE);
            const __m512i t2 = _mm512_shuffle_i64x2(v[2], v[3], 0x44), t3 = _mm512_shuffle_i64x2(v[2], v[3], 0xEE);
            _mm512_storeu_si512(p[0] + 32 * h, _mm512_permutex2var_epi16(t0, even, t2));
            _mm512_storeu_si512(p[1] + 32 * h, _mm512_permutex2var_epi16(t0, odd, t2));
            _mm512_storeu_si512(p[2] + 32 * h, _mm512_permutex2var_epi16(t1, even, t3));
            _mm512_storeu_si512(p[3] + 32 * h, _mm512_permutex2var_epi16(t1, odd, t3));
        }
    }
}

template <bool eight_bit>
void full_group(int16_t* const* p, const uint32_t* m, const call_constants& c) {
    __m512i out[8];
    full_columns<eight_bit>(p, m, c, out);
    store_group<eight_bit>(p, out);
}

template <bool eight_bit>
void top_group(int16_t* const* p, const uint32_t* m, const call_constants& c) {
    __m512i out[8];
    top_columns<eight_bit>(p, m, c, out);
    store_group<eight_bit>(p, out);
}

// Full blocks first, in groups of four; the short ones fill the last group's
// spare lanes and then take groups of their own. A group short of four repeats
// its last block.
constexpr int chunk = 16;  // a macroblock's blocks at most

template <bool eight_bit>
void transform_blocks(int count, int16_t* const* blocks, const uint32_t* masks, const uint16_t* weights) {
    const call_constants c = constants_of(weights);
    for (; count > 0; count -= chunk, blocks += chunk, masks += chunk) {
        const int n = count < chunk ? count : chunk;
        int16_t* list[chunk + 3];
        uint32_t mask[chunk + 3];
        int fulls = 0;
        for (int i = 0; i < n; ++i)
            if (masks[i] & 0xFC) list[fulls] = blocks[i], mask[fulls++] = masks[i];
        int tops = fulls;
        for (int i = 0; i < n; ++i)
            if (!(masks[i] & 0xFC)) list[tops] = blocks[i], mask[tops++] = masks[i];
        for (int i = n; i < n + 3; ++i) list[i] = list[n - 1], mask[i] = mask[n - 1];
        const int full_lanes = (fulls + 3) & ~3;
        for (int g = 0; g < full_lanes; g += 4) full_group<eight_bit>(list + g, mask + g, c);
        for (int g = full_lanes; g < n; g += 4) top_group<eight_bit>(list + g, mask + g, c);
    }
}

}  // namespace

void tqc_idct_blocks_8bit_avx512(int count, int16_t* const* blocks, const uint32_t* masks, const uint16_t* weights) {
    transform_blocks<true>(count, blocks, masks, weights);
}

void tqc_idct_blocks_16bit_avx512(int count, int16_t* const* blocks, const uint32_t* masks, const uint16_t* weights) {
    transform_blocks<false>(count, blocks, masks, weights);
}

}  // namespace vyn::tavicor
