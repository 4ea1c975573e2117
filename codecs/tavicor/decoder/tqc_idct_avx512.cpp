#include "platform/compiler/avx512_intrinsics.h"

#include "codecs/tavicor/decoder/tqc_idct.h"

namespace vyn::tavicor {
namespace {

using namespace idct_detail;

// Four blocks at a time. The row pass works on each block's own rows, four to a
// register (rows 0-3 and 4-7), where the coded-row mask zeroes uncoded rows in
// the dequantising multiply; a 4x4 transpose of 128-bit lanes then gives one
// register per row holding that row of all four blocks, and the column pass
// runs on those lane by lane. The stores transpose back and put columns 4..7,
// left reversed by the row pass, in order: 8-bit samples by a byte shuffle
// within lanes (byte permutes across lanes are slow here), 16-bit by word permutes.
//
// Blocks coded in rows 0-1 only take the short path of the AVX2 transform, with
// the rows 0-1 of two blocks in one register (see top_rows_constant).
#define VYN_INLINE [[gnu::always_inline]] inline

// Lane layouts: rows 0-3, rows 4-7, rows 0,1,0,1 (two blocks' top rows).
enum lane_layout : int { rows_low, rows_high, rows_top, layout_count };
constexpr int lane_row[layout_count][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 0, 1}};

struct lane_tables {
    // Per layout and input pair p: the multipliers of (d0,d2), (d4,d6), (d1,d3), (d5,d7), each lane its row's.
    alignas(64) int16_t k[layout_count][4][32];
    alignas(64) int32_t rounder8[layout_count][16];
    alignas(64) int32_t rounder16[layout_count][16];
    // 16-bit store permutes for the blocks in lanes 0 and 1 of their sources (lanes 2 and 3 take the same).
    alignas(64) uint16_t store16[2][32];
    // Spreads word 0 of lane 0 and word 16 of lane 2 over their lanes.
    alignas(64) uint16_t dc_spread[32];
};

// Where column c sits in a row-pass result: 0 1 2 3 7 6 5 4.
constexpr int column_position(int c) { return c < 4 ? c : 11 - c; }

// Built at compile time: nothing in this file may run before the processor check.
constexpr lane_tables make_tables() {
    lane_tables t{};
    const int pairs[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
    for (int l = 0; l < layout_count; ++l)
        for (int lane = 0; lane < 4; ++lane) {
            const int r = lane_row[l][lane], g = row_group[r];
            for (int p = 0; p < 4; ++p)
                for (int j = 0; j < 4; ++j) {
                    t.k[l][p][8 * lane + 2 * j] = static_cast<int16_t>(coef(g, pairs[p][0], j));
                    t.k[l][p][8 * lane + 2 * j + 1] = static_cast<int16_t>(coef(g, pairs[p][1], j));
                }
            for (int j = 0; j < 4; ++j) {
                t.rounder8[l][4 * lane + j] = rounders_8bit[r];
                t.rounder16[l][4 * lane + j] = rounders_16bit[r];
            }
        }
    for (int b = 0; b < 2; ++b) {
        // 16-bit: row r of four sits in lane 2 (r & 1) + b of the first source (r < 2) or the second.
        for (int q = 0; q < 32; ++q) {
            const int row = q >> 3;
            t.store16[b][q] = static_cast<uint16_t>(16 * row + 8 * b + column_position(q & 7));
        }
    }
    for (int q = 0; q < 32; ++q) t.dc_spread[q] = static_cast<uint16_t>(q & 16);
    return t;
}
constexpr lane_tables tables = make_tables();

VYN_INLINE __m512i load(const void* p) { return _mm512_load_si512(p); }
VYN_INLINE __m512i loadu(const void* p) { return _mm512_loadu_si512(p); }

struct call_constants {
    __m512i low, high, top;  // weights of rows 0-3, 4-7 and 0,1,0,1
};

VYN_INLINE call_constants constants_of(const uint16_t* w) {
    return {loadu(w), loadu(w + 32), _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)))};
}

// One bit per word of the rows set in row_bits (bit r: row r).
VYN_INLINE uint64_t row_words(uint32_t row_bits) { return _pdep_u64(row_bits, 0x0101010101010101ull) * 0xFF; }

// Dequantised rows; the rows outside the word mask become zero, which the row
// pass turns into exactly their row constant.
VYN_INLINE __m512i dequantised(__m512i raw, __m512i weights, __mmask32 coded) {
    return _mm512_srai_epi16(_mm512_maskz_mullo_epi16(coded, raw, weights), 4);
}

// Each lane's row: y0 y1 y2 y3 y7 y6 y5 y4.
template <bool eight_bit>
VYN_INLINE __m512i row_pass(__m512i d, lane_layout l) {
    const __m512i* k = reinterpret_cast<const __m512i*>(tables.k[l]);
    const __m512i p02 = _mm512_shuffle_epi8(d, _mm512_set1_epi32(0x05040100));
    const __m512i p46 = _mm512_shuffle_epi8(d, _mm512_set1_epi32(0x0D0C0908));
    const __m512i p13 = _mm512_shuffle_epi8(d, _mm512_set1_epi32(0x07060302));
    const __m512i p57 = _mm512_shuffle_epi8(d, _mm512_set1_epi32(0x0F0E0B0A));
    __m512i e = _mm512_add_epi32(_mm512_madd_epi16(p02, load(k)), _mm512_madd_epi16(p46, load(k + 1)));
    e = _mm512_add_epi32(e, load(eight_bit ? tables.rounder8[l] : tables.rounder16[l]));
    const __m512i o = _mm512_add_epi32(_mm512_madd_epi16(p13, load(k + 2)), _mm512_madd_epi16(p57, load(k + 3)));
    return _mm512_packs_epi32(_mm512_srai_epi32(_mm512_add_epi32(e, o), 11), _mm512_srai_epi32(_mm512_sub_epi32(e, o), 11));
}

// Row 0 of a block without codes in it (words under dc): 8 * DC + its constant,
// wrapping like the portable path.
template <bool eight_bit>
VYN_INLINE __m512i with_dc_rows(__m512i y, __m512i raw, __mmask32 dc) {
    const __m512i v = _mm512_add_epi16(_mm512_slli_epi16(raw, 3), _mm512_set1_epi16((eight_bit ? rounders_8bit : rounders_16bit)[0] >> 11));
    return _mm512_mask_permutexvar_epi16(y, dc, load(tables.dc_spread), v);
}

enum q15_constant : int16_t { q_t1 = 2 * t1, q_t2 = 2 * t2, q_t3 = 2 * t3, q_s = 2 * s };
// floor(x * c / 32768) as the high half of x * 2c.
VYN_INLINE __m512i mulq15(__m512i x, q15_constant c) { return _mm512_mulhi_epi16(x, _mm512_set1_epi16(c)); }

// Lanes a0..a3 of four registers to registers of lane i of each: x[i] = (a0.i, a1.i, a2.i, a3.i).
VYN_INLINE void transpose_lanes(__m512i a0, __m512i a1, __m512i a2, __m512i a3, __m512i* x) {
    const __m512i t0 = _mm512_shuffle_i64x2(a0, a1, 0x44), t1 = _mm512_shuffle_i64x2(a0, a1, 0xEE);
    const __m512i t2 = _mm512_shuffle_i64x2(a2, a3, 0x44), t3 = _mm512_shuffle_i64x2(a2, a3, 0xEE);
    x[0] = _mm512_shuffle_i64x2(t0, t2, 0x88);
    x[1] = _mm512_shuffle_i64x2(t0, t2, 0xDD);
    x[2] = _mm512_shuffle_i64x2(t1, t3, 0x88);
    x[3] = _mm512_shuffle_i64x2(t1, t3, 0xDD);
}

// Results out[r]: row r of the four blocks, lane j block j; before the final shift.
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

// Every block read before any is written, so a block may stand in more than one lane.
template <bool eight_bit>
void full_group(int16_t* const* p, const uint32_t* m, const call_constants& c) {
    __m512i low[4], high[4];
    for (int b = 0; b < 4; ++b) {
        const uint64_t words = row_words(m[b] & 0xFF);
        const __m512i raw_low = loadu(p[b]), raw_high = loadu(p[b] + 32);
        const __m512i y = row_pass<eight_bit>(dequantised(raw_low, c.low, static_cast<__mmask32>(words)), rows_low);
        low[b] = with_dc_rows<eight_bit>(y, raw_low, (m[b] & 1) ? 0 : 0xFF);
        high[b] = row_pass<eight_bit>(dequantised(raw_high, c.high, static_cast<__mmask32>(words >> 32)), rows_high);
    }
    __m512i x[8];
    transpose_lanes(low[0], low[1], low[2], low[3], x);
    transpose_lanes(high[0], high[1], high[2], high[3], x + 4);
    const __m512i xa = _mm512_add_epi16(x[0], x[4]), xb = _mm512_sub_epi16(x[0], x[4]);
    const __m512i e1 = _mm512_sub_epi16(mulq15(x[2], q_t2), x[6]), e2 = _mm512_add_epi16(mulq15(x[6], q_t2), x[2]);
    const __m512i pp = _mm512_add_epi16(xb, e1), q = _mm512_sub_epi16(xb, e1);
    const __m512i u = _mm512_add_epi16(xa, e2), w = _mm512_sub_epi16(xa, e2);
    const __m512i o1 = _mm512_sub_epi16(mulq15(x[1], q_t1), x[7]), o2 = _mm512_add_epi16(mulq15(x[7], q_t1), x[1]);
    const __m512i o3 = _mm512_add_epi16(_mm512_sub_epi16(x[3], x[5]), mulq15(x[3], q_t3));
    const __m512i o4 = _mm512_add_epi16(_mm512_add_epi16(x[3], x[5]), mulq15(x[5], q_t3));
    const __m512i f = _mm512_sub_epi16(o1, o3), g = _mm512_add_epi16(o2, o4);
    const __m512i h = _mm512_sub_epi16(o2, o4), i = _mm512_add_epi16(o1, o3);
    const __m512i mm = _mm512_slli_epi16(mulq15(_mm512_add_epi16(h, i), q_s), 1);
    const __m512i n = _mm512_slli_epi16(mulq15(_mm512_sub_epi16(h, i), q_s), 1);
    const __m512i out[8] = {
        _mm512_add_epi16(g, u), _mm512_add_epi16(mm, pp), _mm512_add_epi16(n, q), _mm512_add_epi16(f, w),
        _mm512_sub_epi16(w, f), _mm512_sub_epi16(q, n), _mm512_sub_epi16(pp, mm), _mm512_sub_epi16(u, g),
    };
    store_group<eight_bit>(p, out);
}

// Rows 0 and 1 of blocks a and b, row-transformed, in lanes a0 a1 b0 b1.
template <bool eight_bit>
VYN_INLINE __m512i top_rows(const int16_t* a, uint32_t ma, const int16_t* b, uint32_t mb, const call_constants& c) {
    const __m512i raw = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a))),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), 1);
    const uint32_t words = static_cast<uint32_t>(row_words((ma & 3) | (mb & 3) << 2));
    const __m512i y = row_pass<eight_bit>(dequantised(raw, c.top, words), rows_top);
    return with_dc_rows<eight_bit>(y, raw, ((ma & 1) ? 0 : 0xFFu) | ((mb & 1) ? 0 : 0xFF0000u));
}

template <bool eight_bit>
void top_group(int16_t* const* p, const uint32_t* m, const call_constants& c) {
    const __m512i ab = top_rows<eight_bit>(p[0], m[0], p[1], m[1], c);
    const __m512i cd = top_rows<eight_bit>(p[2], m[2], p[3], m[3], c);
    const __m512i x0 = _mm512_shuffle_i64x2(ab, cd, 0x88), x1 = _mm512_shuffle_i64x2(ab, cd, 0xDD);
    const __m512i k = _mm512_set1_epi16(top_rows_constant(eight_bit));
    const __m512i o1 = mulq15(x1, q_t1);
    const __m512i u = _mm512_add_epi16(x0, k), w = _mm512_sub_epi16(x0, k);
    const __m512i mm = _mm512_slli_epi16(mulq15(_mm512_add_epi16(x1, o1), q_s), 1);
    const __m512i n = _mm512_slli_epi16(mulq15(_mm512_sub_epi16(x1, o1), q_s), 1);
    const __m512i out[8] = {
        _mm512_add_epi16(x1, u), _mm512_add_epi16(mm, x0), _mm512_add_epi16(n, x0), _mm512_add_epi16(o1, w),
        _mm512_sub_epi16(w, o1), _mm512_sub_epi16(x0, n), _mm512_sub_epi16(x0, mm), _mm512_sub_epi16(u, x1),
    };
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
