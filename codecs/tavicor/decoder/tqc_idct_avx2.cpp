#include <immintrin.h>

#include "codecs/tavicor/decoder/tqc_idct.h"

namespace vyn::tavicor {
namespace {

using namespace idct_detail;

// Two blocks at once, one in each 128-bit half; a lone last block takes the SSE4.1 path.
struct row_tables {
    alignas(32) int16_t k[8][4][16];
    // Per row, as vectors in memory (cheaper than building them in registers): the
    // 8-bit and 16-bit rounders, the row's mask bit and the constant of a row without codes.
    alignas(32) int32_t rounder8[8][8], rounder16[8][8];
    alignas(32) int16_t bit[8][16], constant8[8][16], constant16[8][16];
    row_tables() {
        for (int r = 0; r < 8; ++r)
            for (int i = 0; i < 16; ++i) {
                if (i < 8) rounder8[r][i] = rounders_8bit[r], rounder16[r][i] = rounders_16bit[r];
                bit[r][i] = static_cast<int16_t>(1 << r);
                constant8[r][i] = static_cast<int16_t>(rounders_8bit[r] >> 11);
                constant16[r][i] = static_cast<int16_t>(rounders_16bit[r] >> 11);
            }
        for (int r = 0; r < 8; ++r) {
            const int g = row_group[r];
            const int pairs[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
            for (int p = 0; p < 4; ++p)
                for (int j = 0; j < 8; ++j) {
                    k[r][p][2 * j] = static_cast<int16_t>(coef(g, pairs[p][0], j & 3));
                    k[r][p][2 * j + 1] = static_cast<int16_t>(coef(g, pairs[p][1], j & 3));
                }
        }
    }
};
const row_tables tables;

inline __m256i load_pair(const int16_t* a, const int16_t* b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(a))),
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

inline __m256i load(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

inline __m256i row_pass(const int16_t* a, const int16_t* b, __m256i w, int r, __m256i rounder) {
    __m256i d = _mm256_srai_epi16(_mm256_mullo_epi16(load_pair(a + 8 * r, b + 8 * r), w), 4);
    d = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(d, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i* k = reinterpret_cast<const __m256i*>(tables.k[r]);
    __m256i e = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(d, 0x00), k[0]),
                                 _mm256_madd_epi16(_mm256_shuffle_epi32(d, 0xAA), k[1]));
    e = _mm256_add_epi32(e, rounder);
    const __m256i o = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(d, 0x55), k[2]),
                                       _mm256_madd_epi16(_mm256_shuffle_epi32(d, 0xFF), k[3]));
    const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(e, o), 11);
    const __m256i hi = _mm256_shuffle_epi32(_mm256_srai_epi32(_mm256_sub_epi32(e, o), 11), _MM_SHUFFLE(0, 1, 2, 3));
    return _mm256_packs_epi32(lo, hi);
}

inline __m256i mulq15(__m256i x, int16_t c) { return _mm256_mulhi_epi16(x, _mm256_set1_epi16(static_cast<int16_t>(2 * c))); }

inline int16_t row0_constant(const int16_t* block, int32_t rounder) {
    return static_cast<int16_t>(static_cast<uint16_t>(8u * static_cast<uint16_t>(block[0]) + (rounder >> 11)));
}

template <bool eight_bit>
void transform_pair(int16_t* a, uint32_t ma, int16_t* b, uint32_t mb, const uint16_t* weights) {
    const int32_t* rounders = eight_bit ? rounders_8bit : rounders_16bit;
    __m256i x[8];
    // Rows without codes take their constant, chosen by a blend (row patterns defeat prediction).
    const __m256i masks = _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(ma)), _mm_set1_epi16(static_cast<int16_t>(mb)));
    const __m256i dc = _mm256_setr_m128i(_mm_set1_epi16(row0_constant(a, rounders[0])), _mm_set1_epi16(row0_constant(b, rounders[0])));
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const __m256i constant = r == 0 ? dc : load(eight_bit ? tables.constant8[r] : tables.constant16[r]);
        const __m256i bit = load(tables.bit[r]);
        const __m256i coded = _mm256_cmpeq_epi16(_mm256_and_si256(masks, bit), bit);
        const __m256i w = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * r)));
        x[r] = _mm256_blendv_epi8(constant, row_pass(a, b, w, r, load(eight_bit ? tables.rounder8[r] : tables.rounder16[r])), coded);
    }
    const __m256i xa = _mm256_add_epi16(x[0], x[4]), xb = _mm256_sub_epi16(x[0], x[4]);
    const __m256i e1 = _mm256_sub_epi16(mulq15(x[2], t2), x[6]), e2 = _mm256_add_epi16(mulq15(x[6], t2), x[2]);
    const __m256i p = _mm256_add_epi16(xb, e1), q = _mm256_sub_epi16(xb, e1);
    const __m256i u = _mm256_add_epi16(xa, e2), w = _mm256_sub_epi16(xa, e2);
    const __m256i o1 = _mm256_sub_epi16(mulq15(x[1], t1), x[7]), o2 = _mm256_add_epi16(mulq15(x[7], t1), x[1]);
    const __m256i o3 = _mm256_add_epi16(_mm256_sub_epi16(x[3], x[5]), mulq15(x[3], t3));
    const __m256i o4 = _mm256_add_epi16(_mm256_add_epi16(x[3], x[5]), mulq15(x[5], t3));
    const __m256i f = _mm256_sub_epi16(o1, o3), g = _mm256_add_epi16(o2, o4);
    const __m256i h = _mm256_sub_epi16(o2, o4), i = _mm256_add_epi16(o1, o3);
    const __m256i m = _mm256_slli_epi16(mulq15(_mm256_add_epi16(h, i), s), 1);
    const __m256i n = _mm256_slli_epi16(mulq15(_mm256_sub_epi16(h, i), s), 1);
    const __m256i out[8] = {
        _mm256_add_epi16(g, u), _mm256_add_epi16(m, p), _mm256_add_epi16(n, q), _mm256_add_epi16(f, w),
        _mm256_sub_epi16(w, f), _mm256_sub_epi16(q, n), _mm256_sub_epi16(p, m), _mm256_sub_epi16(u, g),
    };
    __m128i* da = reinterpret_cast<__m128i*>(a);
    __m128i* db = reinterpret_cast<__m128i*>(b);
    if constexpr (eight_bit) {
        for (int r = 0; r < 8; r += 2) {
            const __m256i v = _mm256_packus_epi16(_mm256_srai_epi16(out[r], 6), _mm256_srai_epi16(out[r + 1], 6));
            _mm_store_si128(da + r / 2, _mm256_castsi256_si128(v));
            _mm_store_si128(db + r / 2, _mm256_extracti128_si256(v, 1));
        }
    } else {
        const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(2047);
        for (int r = 0; r < 8; ++r) {
            const __m256i v = _mm256_min_epi16(_mm256_max_epi16(_mm256_srai_epi16(out[r], 3), zero), top);
            _mm_store_si128(da + r, _mm256_castsi256_si128(v));
            _mm_store_si128(db + r, _mm256_extracti128_si256(v, 1));
        }
    }
}

}  // namespace

void tqc_idct_blocks_8bit_avx2(int count, int16_t* const* blocks, const uint32_t* masks, const uint16_t* weights) {
    int b = 0;
    for (; b + 2 <= count; b += 2) transform_pair<true>(blocks[b], masks[b], blocks[b + 1], masks[b + 1], weights);
    if (b < count) tqc_idct_blocks_8bit_sse41(1, blocks + b, masks + b, weights);
}

void tqc_idct_blocks_16bit_avx2(int count, int16_t* const* blocks, const uint32_t* masks, const uint16_t* weights) {
    int b = 0;
    for (; b + 2 <= count; b += 2) transform_pair<false>(blocks[b], masks[b], blocks[b + 1], masks[b + 1], weights);
    if (b < count) tqc_idct_blocks_16bit_sse41(1, blocks + b, masks + b, weights);
}

}  // namespace vyn::tavicor
