#pragma once
// The AVX-512 forward DCT, quantisation, DC prediction and scan of four blocks at once, one a
// 128-bit lane, ending in the masks and kinds the writers take. Included by AVX-512 files only;
// everything here has internal linkage, so each of them keeps its own copy.
//
// Rows x[0..7] hold one row of the four blocks each. The vertical pass is the paired AVX2 one on
// wider registers. The row pass takes a row at a time: its mirrored sums and differences
// broadcast in each lane to the output dwords, four multiply-adds, and the high words of the two
// accumulators picked into one register. A lane shuffle of two such rows gives the registers of
// a row pair and two blocks (lanes: row 2p of blocks b, b + 1, then row 2p + 1 of them), where
// rounding, quantisation and the DC prediction happen; two more give each block its rows 0-3 and
// 4-7, one two-source word permute each half of the scan, and the zero flags packed to bytes and
// permuted into reversed scan order give the block's mask in one test.
#include "platform/compiler/avx512_intrinsics.h"

#include <cstdint>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/encoder/tqc_macroblock.h"
#include "codecs/tavicor/encoder/tqc_transform_quad.h"

namespace tqc_quad {
namespace {

// Permutes and constants of the transform.
struct index_tables {
    alignas(64) int16_t high_words[32];       // results from the two accumulators, columns in order
    alignas(64) int16_t scan[2][32];          // raster index of each scan position
    alignas(64) int8_t zero_order[64];        // packed flags in reversed scan order
    alignas(64) int16_t reciprocal[4][32];    // reciprocals in the words of row pair p
    alignas(64) int16_t chain[32];            // predictors along a component (words 0 and 8)
    alignas(64) int8_t reverse_words[64];     // each lane's words in reverse
    alignas(64) int16_t bias[32];             // -2 where the rounding adds 6 (rows 0 and 4)
    alignas(64) int16_t vertical[4][32];      // vertical multipliers, doubled
    alignas(64) int16_t rounding[32];         // (h + 8) >> 4 as a rounding multiply-high
    constexpr index_tables() : high_words{}, scan{}, zero_order{}, reciprocal{}, chain{}, reverse_words{}, bias{}, vertical{}, rounding{} {
        for (int lane = 0; lane < 4; ++lane)
            for (int a = 0; a < 2; ++a)
                for (int q = 0; q < 4; ++q) high_words[8 * lane + slot_u[a][q]] = static_cast<int16_t>(32 * a + 8 * lane + 2 * q + 1);
        for (int p = 0; p < 64; ++p) scan[p / 32][p % 32] = tqc_zigzag[p];
        // packs_epi16(rows 0-3, rows 4-7): lane l holds row l, then row l + 4
        for (int j = 0; j < 64; ++j) {
            const int r = tqc_zigzag[63 - j], row = r / 8;
            zero_order[j] = static_cast<int8_t>(16 * (row % 4) + 8 * (row / 4) + r % 8);
        }
        for (int p = 0; p < 4; ++p)
            for (int lane = 0; lane < 4; ++lane)
                for (int u = 0; u < 8; ++u) reciprocal[p][8 * lane + u] = static_cast<int16_t>(8 * (2 * p + (lane >> 1)) + u);
        chain[0] = 32 + 8;  // the previous register's second block
        chain[8] = 0;       // this register's first block
        for (int i = 0; i < 64; ++i) reverse_words[i] = static_cast<int8_t>(14 - (i & 14) + (i & 1));
        bias[0] = bias[4] = bias[8] = bias[12] = -2;
        for (int i = 0; i < 32; ++i) {
            vertical[0][i] = 2 * 6518;  // tan(pi / 16)
            vertical[1][i] = 2 * 13573;  // tan(pi / 8)
            vertical[2][i] = 2 * -10873;  // tan(3 pi / 16) - 1
            vertical[3][i] = 2 * (23170 - 32768);  // cos(pi / 4) - 1
            rounding[i] = 2048;
        }
    }
};
inline constexpr index_tables indexes{};

template <class T>
[[gnu::always_inline]] inline __m512i load(const T* p) {
    return _mm512_load_si512(p);
}

// Reciprocals of a macroblock in the words of the four row pairs.
struct quantiser {
    __m512i r[4];
    [[gnu::always_inline]] explicit quantiser(const uint16_t* recip) {
        const __m512i lo = _mm512_loadu_si512(recip), hi = _mm512_loadu_si512(recip + 32);
        for (int p = 0; p < 4; ++p) r[p] = _mm512_permutex2var_epi16(lo, load(indexes.reciprocal[p]), hi);
    }
};

// (x * c) >> 15 is one multiply-high by 2c; cos(pi / 4) does not double in 16 bits, so x * cos4 >> 15
// is taken as x + (x * (cos4 - 32768)) >> 15.
[[gnu::always_inline]] inline void vertical_pass(__m512i* x) {
    const __m512i tg1 = load(indexes.vertical[0]), tg2 = load(indexes.vertical[1]), tg3m1 = load(indexes.vertical[2]), cos4m1 = load(indexes.vertical[3]);
    const __m512i tp07 = _mm512_add_epi16(x[0], x[7]), tm07 = _mm512_sub_epi16(x[0], x[7]);
    const __m512i tp16 = _mm512_add_epi16(x[1], x[6]), tm16 = _mm512_sub_epi16(x[1], x[6]);
    const __m512i tp25 = _mm512_add_epi16(x[2], x[5]), tm25 = _mm512_sub_epi16(x[2], x[5]);
    const __m512i tp34 = _mm512_add_epi16(x[3], x[4]), tm34 = _mm512_sub_epi16(x[3], x[4]);
    const __m512i tp0734 = _mm512_add_epi16(tp07, tp34), tm0734 = _mm512_sub_epi16(tp07, tp34);
    const __m512i tp1625 = _mm512_add_epi16(tp16, tp25), tm1625 = _mm512_sub_epi16(tp16, tp25);
    x[0] = _mm512_add_epi16(tp0734, tp1625);
    x[4] = _mm512_sub_epi16(tp0734, tp1625);
    x[2] = _mm512_add_epi16(tm0734, _mm512_mulhi_epi16(tm1625, tg2));
    x[6] = _mm512_sub_epi16(_mm512_mulhi_epi16(tm0734, tg2), tm1625);
    const __m512i s65 = _mm512_add_epi16(tm16, tm25), d65 = _mm512_sub_epi16(tm16, tm25);
    const __m512i tp65 = _mm512_add_epi16(s65, _mm512_mulhi_epi16(s65, cos4m1)), tm65 = _mm512_add_epi16(d65, _mm512_mulhi_epi16(d65, cos4m1));
    const __m512i tp765 = _mm512_add_epi16(tm07, tp65), tm765 = _mm512_sub_epi16(tm07, tp65);
    const __m512i tp465 = _mm512_add_epi16(tm34, tm65), tm465 = _mm512_sub_epi16(tm34, tm65);
    x[1] = _mm512_add_epi16(tp765, _mm512_mulhi_epi16(tp465, tg1));
    x[7] = _mm512_sub_epi16(_mm512_mulhi_epi16(tp765, tg1), tp465);
    x[5] = _mm512_add_epi16(tm465, _mm512_add_epi16(tm765, _mm512_mulhi_epi16(tm765, tg3m1)));
    x[3] = _mm512_sub_epi16(tm765, _mm512_add_epi16(tm465, _mm512_mulhi_epi16(tm465, tg3m1)));
}

// Mirrored sums and differences of each lane: s0 s1 s2 s3 d3 d2 d1 d0.
[[gnu::always_inline]] inline __m512i mirrored(__m512i t) {
    const __m512i r = _mm512_shuffle_epi8(t, load(indexes.reverse_words));
    return _mm512_mask_sub_epi16(_mm512_add_epi16(t, r), 0xF0F0F0F0, r, t);
}

// Row v of the four blocks: the dot products' high words (dot >> 16), columns in order.
template <int V>
[[gnu::always_inline]] inline __m512i row_dots(__m512i e, const tqc_quad_row_multipliers& m) {
    // each lane's dwords 0 1 take a pair of sums (even columns), 2 3 a pair of differences
    constexpr _MM_PERM_ENUM first = static_cast<_MM_PERM_ENUM>(e_dword(0, 0) * 0x05 | e_dword(1, 0) * 0x50);
    constexpr _MM_PERM_ENUM second = static_cast<_MM_PERM_ENUM>(e_dword(0, 1) * 0x05 | e_dword(1, 1) * 0x50);
    static_assert(slot_u[0][0] % 2 == 0 && slot_u[0][1] % 2 == 0 && slot_u[0][2] % 2 == 1 && slot_u[0][3] % 2 == 1);
    const __m512i a = _mm512_shuffle_epi32(e, first), b = _mm512_shuffle_epi32(e, second);
    const int16_t(*k)[32] = m.w[V];
    const __m512i low = _mm512_add_epi32(_mm512_madd_epi16(a, load(k[0])), _mm512_madd_epi16(b, load(k[1])));
    const __m512i high = _mm512_add_epi32(_mm512_madd_epi16(a, load(k[2])), _mm512_madd_epi16(b, load(k[3])));
    return _mm512_permutex2var_epi16(low, load(indexes.high_words), high);
}

// Row pair P of blocks 2H, 2H + 1 from the rows' dot products: rounded, less 2 where they round
// by 6, then quantised.
template <int P, int H>
[[gnu::always_inline]] inline __m512i row_pair(const __m512i* w, const quantiser& quant) {
    constexpr int lanes = 2 * H | (2 * H + 1) << 2 | 2 * H << 4 | (2 * H + 1) << 6;
    __m512i h = _mm512_shuffle_i64x2(w[2 * P], w[2 * P + 1], lanes);
    if constexpr (P % 2 == 0) h = _mm512_add_epi16(h, load(indexes.bias));
    return _mm512_mulhrs_epi16(_mm512_mulhrs_epi16(h, load(indexes.rounding)), quant.r[P]);
}

// DC prediction on the row-0 registers q0 (blocks 0, 1 in words 0 and 8) and q1 (blocks 2, 3):
// the DC becomes predictor - DC. `last` keeps the DCs the next group predicts from.
// Four blocks of one component in coding order (luma, alpha); `last` holds the component's
// last DC in word 8.
struct chained_dc {
    __m512i* last;
    [[gnu::always_inline]] void operator()(__m512i& q0, __m512i& q1) const {
        const __m512i chain = load(indexes.chain);
        const __m512i p0 = _mm512_permutex2var_epi16(q0, chain, *last), p1 = _mm512_permutex2var_epi16(q1, chain, q0);
        *last = q1;
        q0 = _mm512_mask_sub_epi16(q0, 0x101, p0, q0);
        q1 = _mm512_mask_sub_epi16(q1, 0x101, p1, q1);
    }
};
// Cb and Cr side by side (Cb, Cr, Cb, Cr); `last` holds their last DCs in words 0 and 8.
struct side_by_side_dc {
    __m512i* last;
    [[gnu::always_inline]] void operator()(__m512i& q0, __m512i& q1) const {
        const __m512i p0 = *last;
        *last = q1;
        q1 = _mm512_mask_sub_epi16(q1, 0x101, q0, q1);
        q0 = _mm512_mask_sub_epi16(q0, 0x101, p0, q0);
    }
    // Cb and Cr alone (4:2:0).
    [[gnu::always_inline]] void operator()(__m512i& q0) const {
        const __m512i p0 = *last;
        *last = q0;
        q0 = _mm512_mask_sub_epi16(q0, 0x101, p0, q0);
    }
};

// The state's blocks a group fills, in lane order.
struct quad {
    uint8_t b[4];
};

// Scan, store and flag block Q.b[2H + I] from the row-pair registers q[0..3] of its half.
template <quad Q, int H, int I>
[[gnu::always_inline]] inline void finish_block(const __m512i* q, tqc_macroblock_state* s) {
    constexpr int lanes = I | (I + 2) << 2 | I << 4 | (I + 2) << 6;
    const __m512i top = _mm512_shuffle_i64x2(q[0], q[1], lanes), bottom = _mm512_shuffle_i64x2(q[2], q[3], lanes);
    int16_t* block = s->blocks[Q.b[2 * H + I]];
    _mm512_storeu_si512(block, _mm512_permutex2var_epi16(top, load(indexes.scan[0]), bottom));
    _mm512_storeu_si512(block + 32, _mm512_permutex2var_epi16(top, load(indexes.scan[1]), bottom));
    const __m512i flags = _mm512_permutexvar_epi8(load(indexes.zero_order), _mm512_packs_epi16(top, bottom));
    const uint64_t nonzero = _cvtmask64_u64(_mm512_test_epi8_mask(flags, flags)), mask = nonzero << 1;
    s->ac_masks[Q.b[2 * H + I]] = mask;
    s->kinds[Q.b[2 * H + I]] = static_cast<uint8_t>(2 * (nonzero >> 63) + (mask != 0));
}

// Transforms the group whose rows are x[0..7] (Blocks 4, or 2 in lanes 0 and 1) into the state's
// blocks Q.b in scan order, with their DCs predicted, masks and kinds.
template <int Blocks, quad Q, class Predict>
[[gnu::always_inline]] inline void transform_group(__m512i* x, const tqc_quad_row_multipliers& m, const quantiser& quant, tqc_macroblock_state* s,
                                                   Predict predict) {
    vertical_pass(x);
    __m512i w[8] = {row_dots<0>(mirrored(x[0]), m), row_dots<1>(mirrored(x[1]), m), row_dots<2>(mirrored(x[2]), m), row_dots<3>(mirrored(x[3]), m),
                    row_dots<4>(mirrored(x[4]), m), row_dots<5>(mirrored(x[5]), m), row_dots<6>(mirrored(x[6]), m), row_dots<7>(mirrored(x[7]), m)};
    __m512i q0[4] = {row_pair<0, 0>(w, quant), row_pair<1, 0>(w, quant), row_pair<2, 0>(w, quant), row_pair<3, 0>(w, quant)};
    if constexpr (Blocks == 4) {
        __m512i q1[4] = {row_pair<0, 1>(w, quant), row_pair<1, 1>(w, quant), row_pair<2, 1>(w, quant), row_pair<3, 1>(w, quant)};
        predict(q0[0], q1[0]);
        finish_block<Q, 0, 0>(q0, s);
        finish_block<Q, 0, 1>(q0, s);
        finish_block<Q, 1, 0>(q1, s);
        finish_block<Q, 1, 1>(q1, s);
    } else {
        predict(q0[0]);
        finish_block<Q, 0, 0>(q0, s);
        finish_block<Q, 0, 1>(q0, s);
    }
}

// Starting DCs of a macroblock from the state's predictors, and back.
[[gnu::always_inline]] inline __m512i component_dc(uint16_t predictor) { return _mm512_set1_epi16(static_cast<int16_t>(predictor)); }
[[gnu::always_inline]] inline __m512i chroma_dc(const tqc_macroblock_state* s) {
    return _mm512_mask_set1_epi16(_mm512_set1_epi16(static_cast<int16_t>(s->predictors[1])), 0xFF00, static_cast<int16_t>(s->predictors[2]));
}
[[gnu::always_inline]] inline uint16_t word0(__m512i v) { return static_cast<uint16_t>(_mm_extract_epi16(_mm512_castsi512_si128(v), 0)); }
[[gnu::always_inline]] inline uint16_t word8(__m512i v) { return static_cast<uint16_t>(_mm_extract_epi16(_mm512_extracti32x4_epi32(v, 1), 0)); }

}  // namespace
}  // namespace tqc_quad
