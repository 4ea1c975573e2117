/*
 * Turns 8x8 coefficient blocks into clamped samples, in place, with SSE4.1 integer arithmetic. For
 * each block, transform runs row_pass over the eight rows, replaces the result of rows without
 * codes by a constant, and combines the rows in a 16-bit column pass. Nothing is stored until
 * every row has been read, so the samples can overwrite the coefficients. The template flag
 * selects the rounders, the final shift and the sample size.
 */
#include <smmintrin.h>

#include "codecs/tavicor/decoder/tqc_idct.h"

namespace vyn::tavicor {
namespace {

using namespace idct_detail;

// Per row: the multipliers of (d0,d2), (d4,d6), (d1,d3), (d5,d7) for outputs 0..3.
struct row_tables {
    alignas(16) int16_t k[8][4][8]{};
    // Per row, as vectors in memory (cheaper than building them in registers).
    alignas(16) int32_t rounder8[8][4]{}, rounder16[8][4]{};
    alignas(16) int16_t bit[8][8]{}, constant8[8][8]{}, constant16[8][8]{};
    // Built at compile time: code of this file must not run before the processor check.
    constexpr row_tables() {
        for (int r = 0; r < 8; ++r)
            for (int i = 0; i < 8; ++i) {
                if (i < 4) rounder8[r][i] = rounders_8bit[r], rounder16[r][i] = rounders_16bit[r];
                bit[r][i] = static_cast<int16_t>(1 << r);
                // The same shift as at the end of row_pass: with all coefficients zero only the
                // rounder is left there, so this is what each column of an empty row would get.
                constant8[r][i] = static_cast<int16_t>(rounders_8bit[r] >> 11);
                constant16[r][i] = static_cast<int16_t>(rounders_16bit[r] >> 11);
            }
        for (int r = 0; r < 8; ++r) {
            const int g = row_group[r];
            // The pair order must match the use of k[0] to k[3] in row_pass.
            const int pairs[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
            for (int p = 0; p < 4; ++p)
                for (int j = 0; j < 4; ++j) {
                    k[r][p][2 * j] = static_cast<int16_t>(coef(g, pairs[p][0], j));
                    k[r][p][2 * j + 1] = static_cast<int16_t>(coef(g, pairs[p][1], j));
                }
        }
    }
};
constexpr row_tables tables;

// The row constants all fit in 16 bits (largest 31521).
static_assert(row_constants[1][0] < 32768);

inline __m128i load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

inline __m128i row_pass(const int16_t* coeffs, const uint16_t* weights, int r, __m128i rounder) {
    // The product keeps its low 16 bits, so a large one wraps instead of saturating. The
    // coefficients must be 16-byte aligned; the weights need not be.
    __m128i d = _mm_mullo_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * r)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * r)));
    d = _mm_srai_epi16(d, 4);
    // d0 d2 d1 d3 | d4 d6 d5 d7
    d = _mm_shufflehi_epi16(_mm_shufflelo_epi16(d, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i* k = reinterpret_cast<const __m128i*>(tables.k[r]);
    const __m128i p02 = _mm_shuffle_epi32(d, 0x00), p13 = _mm_shuffle_epi32(d, 0x55);
    const __m128i p46 = _mm_shuffle_epi32(d, 0xAA), p57 = _mm_shuffle_epi32(d, 0xFF);
    __m128i e = _mm_add_epi32(_mm_madd_epi16(p02, k[0]), _mm_madd_epi16(p46, k[1]));
    // Added to the even half only: e enters both the sum and the difference below, so each of the
    // eight outputs is rounded once.
    e = _mm_add_epi32(e, rounder);
    const __m128i o = _mm_add_epi32(_mm_madd_epi16(p13, k[2]), _mm_madd_epi16(p57, k[3]));
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(e, o), 11);
    // The differences come out as outputs 7, 6, 5, 4, so the lanes are reversed before packing.
    const __m128i hi = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(e, o), 11), _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_packs_epi32(lo, hi);
}

// High half of x * 2c, which is x * c / 32768 rounded down: x = 100, c = 8192 gives 25. From c =
// 16384 up, 2 * c wraps negative and the result is too low by x, which the caller must add back.
inline __m128i mulq15(__m128i x, int16_t c) { return _mm_mulhi_epi16(x, _mm_set1_epi16(static_cast<int16_t>(2 * c))); }

template <bool eight_bit>
inline void transform(int16_t* block, uint32_t mask, const uint16_t* weights) {
    const int32_t* rounders = eight_bit ? rounders_8bit : rounders_16bit;
    __m128i x[8];
    // Rows without codes take their constant; the choice is a blend, not a branch,
    // since row patterns are too irregular to predict.
    const __m128i masks = _mm_set1_epi16(static_cast<int16_t>(mask));
    // Without its mask bit, row 0 still carries block[0], and no weight is applied: 100 gives 800
    // plus the rounder's share in each column. Unsigned arithmetic makes an overflow wrap.
    const __m128i dc =
        _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(8u * static_cast<uint16_t>(block[0]) + (rounders[0] >> 11))));
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const __m128i constant = r == 0 ? dc : load(eight_bit ? tables.constant8[r] : tables.constant16[r]);
        const __m128i bit = load(tables.bit[r]);
        const __m128i coded = _mm_cmpeq_epi16(_mm_and_si128(masks, bit), bit);
        x[r] = _mm_blendv_epi8(constant, row_pass(block, weights, r, load(eight_bit ? tables.rounder8[r] : tables.rounder16[r])), coded);
    }
    const __m128i a = _mm_add_epi16(x[0], x[4]), b = _mm_sub_epi16(x[0], x[4]);
    const __m128i e1 = _mm_sub_epi16(mulq15(x[2], t2), x[6]), e2 = _mm_add_epi16(mulq15(x[6], t2), x[2]);
    const __m128i p = _mm_add_epi16(b, e1), q = _mm_sub_epi16(b, e1);
    const __m128i u = _mm_add_epi16(a, e2), w = _mm_sub_epi16(a, e2);
    const __m128i o1 = _mm_sub_epi16(mulq15(x[1], t1), x[7]), o2 = _mm_add_epi16(mulq15(x[7], t1), x[1]);
    const __m128i o3 = _mm_add_epi16(_mm_sub_epi16(x[3], x[5]), mulq15(x[3], t3));
    const __m128i o4 = _mm_add_epi16(_mm_add_epi16(x[3], x[5]), mulq15(x[5], t3));
    const __m128i f = _mm_sub_epi16(o1, o3), g = _mm_add_epi16(o2, o4);
    const __m128i h = _mm_sub_epi16(o2, o4), i = _mm_add_epi16(o1, o3);
    // Doubling comes after the truncating multiply, so m and n are even; doubling first would
    // round differently.
    const __m128i m = _mm_slli_epi16(mulq15(_mm_add_epi16(h, i), s), 1);
    const __m128i n = _mm_slli_epi16(mulq15(_mm_sub_epi16(h, i), s), 1);
    __m128i out[8] = {
        _mm_add_epi16(g, u), _mm_add_epi16(m, p), _mm_add_epi16(n, q), _mm_add_epi16(f, w),
        _mm_sub_epi16(w, f), _mm_sub_epi16(q, n), _mm_sub_epi16(p, m), _mm_sub_epi16(u, g),
    };
    __m128i* dst = reinterpret_cast<__m128i*>(block);
    // Packing saturates to 0..255 and puts two rows in a register, so 8-bit samples fill just the
    // first 64 bytes of the block, where tqc_samples8 finds them.
    if constexpr (eight_bit) {
        for (int r = 0; r < 8; r += 2)
            _mm_store_si128(dst + r / 2, _mm_packus_epi16(_mm_srai_epi16(out[r], 6), _mm_srai_epi16(out[r + 1], 6)));
    } else {
        const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(2047);
        for (int r = 0; r < 8; ++r)
            _mm_store_si128(dst + r, _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(out[r], 3), zero), top));
    }
}

}  // namespace

void tqc_idct_blocks_8bit_sse41(int count, int16_t* const* blocks, const uint32_t* masks,
                                const uint16_t* weights) {
    for (int b = 0; b < count; ++b) transform<true>(blocks[b], masks[b], weights);
}

void tqc_idct_blocks_16bit_sse41(int count, int16_t* const* blocks, const uint32_t* masks,
                                 const uint16_t* weights) {
    for (int b = 0; b < count; ++b) transform<false>(blocks[b], masks[b], weights);
}

}  // namespace vyn::tavicor
