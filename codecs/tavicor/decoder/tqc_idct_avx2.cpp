#include <immintrin.h>

#include "codecs/tavicor/decoder/tqc_idct.h"

namespace vyn::tavicor {
namespace {

using namespace idct_detail;

// Two blocks at once, one in each 128-bit half. Blocks whose codes sit in rows 0
// and 1 only take a shorter path: every other row is then its row constant, and
// the column pass of constant rows reduces to a few terms (see top_rows_constant).
//
// The row pass leaves columns 4..7 in reverse order (it saves a shuffle a row);
// the column pass works lane by lane, and the stores put the columns back.
struct row_tables {
    // Per row r and input pair p: the multipliers of (d0,d2), (d4,d6), (d1,d3), (d5,d7).
    alignas(32) int16_t k[8][4][16]{};
    alignas(32) int32_t rounder8[8][8]{}, rounder16[8][8]{};
    // Byte r of coded[m] is 0xFF when row r is in mask m; select[r] spreads byte r.
    alignas(8) uint8_t coded[256][8]{};
    alignas(32) int8_t select[8][32]{};
    // Constants as vectors in memory: cheaper than building them in registers.
    alignas(32) int16_t q15[4][16]{};  // 2 t1, 2 t2, 2 t3, 2 s for the high half of a product
    alignas(32) int16_t dc8[16]{}, dc16[16]{};
    // Built at compile time: code of this file must not run before the processor check.
    constexpr row_tables() {
        for (int r = 0; r < 8; ++r) {
            for (int i = 0; i < 8; ++i) rounder8[r][i] = rounders_8bit[r], rounder16[r][i] = rounders_16bit[r];
            const int g = row_group[r];
            const int pairs[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
            for (int p = 0; p < 4; ++p)
                for (int j = 0; j < 8; ++j) {
                    k[r][p][2 * j] = static_cast<int16_t>(coef(g, pairs[p][0], j & 3));
                    k[r][p][2 * j + 1] = static_cast<int16_t>(coef(g, pairs[p][1], j & 3));
                }
        }
        for (int m = 0; m < 256; ++m)
            for (int r = 0; r < 8; ++r) coded[m][r] = (m >> r & 1) ? 0xFF : 0;
        for (int i = 0; i < 32; ++i)
            for (int r = 0; r < 8; ++r) select[r][i] = static_cast<int8_t>(r);
        for (int i = 0; i < 16; ++i) {
            q15[0][i] = 2 * t1, q15[1][i] = 2 * t2, q15[2][i] = 2 * t3, q15[3][i] = 2 * s;
            dc8[i] = static_cast<int16_t>(rounders_8bit[0] >> 11), dc16[i] = static_cast<int16_t>(rounders_16bit[0] >> 11);
        }
    }
};
// Built at compile time, but read as memory: with its values in view the compiler builds
// the constants in registers, which costs more than loading them.
constinit row_tables tables;

inline __m256i load(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }
inline __m256i bytes16(char b0, char b1, char b2, char b3, char b4, char b5, char b6, char b7, char b8, char b9, char b10,
                       char b11, char b12, char b13, char b14, char b15) {
    return _mm256_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15, b0, b1, b2, b3, b4, b5,
                            b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
}

inline __m256i load_pair(const int16_t* a, const int16_t* b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(a))),
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

// What every pair of a call shares: the weights of each row in both halves.
struct call_constants {
    __m256i weights[8];
    explicit call_constants(const uint16_t* w) {
        for (int r = 0; r < 8; ++r)
            weights[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8 * r)));
    }
};

// Per half, 0xFFFF in every lane of row r's selector when row r is coded.
inline __m256i coded_rows(uint32_t ma, uint32_t mb) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tables.coded[ma & 0xFF]));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tables.coded[mb & 0xFF]));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}
inline __m256i row_selector(__m256i coded, int r) { return _mm256_shuffle_epi8(coded, load(tables.select[r])); }

// Dequantised row r of both blocks.
inline __m256i dequantised(__m256i raw, const call_constants& c, int r) {
    return _mm256_srai_epi16(_mm256_mullo_epi16(raw, c.weights[r]), 4);
}

// One row of each block: y0 y1 y2 y3 y7 y6 y5 y4.
template <bool eight_bit>
inline __m256i row_pass(__m256i d, int r) {
    const __m256i* k = reinterpret_cast<const __m256i*>(tables.k[r]);
    const __m256i p02 = _mm256_shuffle_epi8(d, bytes16(0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5));
    const __m256i p46 = _mm256_shuffle_epi8(d, bytes16(8, 9, 12, 13, 8, 9, 12, 13, 8, 9, 12, 13, 8, 9, 12, 13));
    const __m256i p13 = _mm256_shuffle_epi8(d, bytes16(2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7));
    const __m256i p57 = _mm256_shuffle_epi8(d, bytes16(10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15));
    __m256i e = _mm256_add_epi32(_mm256_madd_epi16(p02, k[0]), _mm256_madd_epi16(p46, k[1]));
    e = _mm256_add_epi32(e, load(eight_bit ? tables.rounder8[r] : tables.rounder16[r]));
    const __m256i o = _mm256_add_epi32(_mm256_madd_epi16(p13, k[2]), _mm256_madd_epi16(p57, k[3]));
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(e, o), 11), _mm256_srai_epi32(_mm256_sub_epi32(e, o), 11));
}

// floor(x * c / 32768) as the high half of x * 2c, for the column constants in order t1, t2, t3, s.
enum q15_constant { q_t1, q_t2, q_t3, q_s };
inline __m256i mulq15(__m256i x, q15_constant c) { return _mm256_mulhi_epi16(x, load(tables.q15[c])); }

// Row 0 of a block without codes in it: 8 * DC + its constant, wrapping like the portable path.
template <bool eight_bit>
inline __m256i dc_row(__m256i raw0) {
    const __m256i v = _mm256_add_epi16(_mm256_slli_epi16(raw0, 3), load(eight_bit ? tables.dc8 : tables.dc16));
    return _mm256_shuffle_epi8(v, bytes16(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1));
}

template <bool eight_bit>
inline void store_pair(int16_t* a, int16_t* b, const __m256i (&out)[8]) {
    __m128i* da = reinterpret_cast<__m128i*>(a);
    __m128i* db = reinterpret_cast<__m128i*>(b);
    if constexpr (eight_bit) {
        const __m256i order = bytes16(0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, 11, 15, 14, 13, 12);
        for (int r = 0; r < 8; r += 2) {
            __m256i v = _mm256_packus_epi16(_mm256_srai_epi16(out[r], 6), _mm256_srai_epi16(out[r + 1], 6));
            v = _mm256_shuffle_epi8(v, order);
            _mm_store_si128(da + r / 2, _mm256_castsi256_si128(v));
            _mm_store_si128(db + r / 2, _mm256_extracti128_si256(v, 1));
        }
    } else {
        const __m256i order = bytes16(0, 1, 2, 3, 4, 5, 6, 7, 14, 15, 12, 13, 10, 11, 8, 9);
        const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(2047);
        for (int r = 0; r < 8; ++r) {
            __m256i v = _mm256_min_epi16(_mm256_max_epi16(_mm256_srai_epi16(out[r], 3), zero), top);
            v = _mm256_shuffle_epi8(v, order);
            _mm_store_si128(da + r, _mm256_castsi256_si128(v));
            _mm_store_si128(db + r, _mm256_extracti128_si256(v, 1));
        }
    }
}

template <bool eight_bit>
void full_pair(int16_t* a, uint32_t ma, int16_t* b, uint32_t mb, const call_constants& c) {
    const __m256i coded = coded_rows(ma, mb);
    __m256i x[8];
    const __m256i raw0 = load_pair(a, b);
    x[0] = _mm256_blendv_epi8(dc_row<eight_bit>(raw0), row_pass<eight_bit>(dequantised(raw0, c, 0), 0), row_selector(coded, 0));
#pragma GCC unroll 7
    for (int r = 1; r < 8; ++r) {
        // A row without codes gets zero inputs, which give exactly its constant.
        const __m256i d = _mm256_and_si256(dequantised(load_pair(a + 8 * r, b + 8 * r), c, r), row_selector(coded, r));
        x[r] = row_pass<eight_bit>(d, r);
    }
    const __m256i xa = _mm256_add_epi16(x[0], x[4]), xb = _mm256_sub_epi16(x[0], x[4]);
    const __m256i e1 = _mm256_sub_epi16(mulq15(x[2], q_t2), x[6]), e2 = _mm256_add_epi16(mulq15(x[6], q_t2), x[2]);
    const __m256i p = _mm256_add_epi16(xb, e1), q = _mm256_sub_epi16(xb, e1);
    const __m256i u = _mm256_add_epi16(xa, e2), w = _mm256_sub_epi16(xa, e2);
    const __m256i o1 = _mm256_sub_epi16(mulq15(x[1], q_t1), x[7]), o2 = _mm256_add_epi16(mulq15(x[7], q_t1), x[1]);
    const __m256i o3 = _mm256_add_epi16(_mm256_sub_epi16(x[3], x[5]), mulq15(x[3], q_t3));
    const __m256i o4 = _mm256_add_epi16(_mm256_add_epi16(x[3], x[5]), mulq15(x[5], q_t3));
    const __m256i f = _mm256_sub_epi16(o1, o3), g = _mm256_add_epi16(o2, o4);
    const __m256i h = _mm256_sub_epi16(o2, o4), i = _mm256_add_epi16(o1, o3);
    const __m256i m = _mm256_slli_epi16(mulq15(_mm256_add_epi16(h, i), q_s), 1);
    const __m256i n = _mm256_slli_epi16(mulq15(_mm256_sub_epi16(h, i), q_s), 1);
    const __m256i out[8] = {
        _mm256_add_epi16(g, u), _mm256_add_epi16(m, p), _mm256_add_epi16(n, q), _mm256_add_epi16(f, w),
        _mm256_sub_epi16(w, f), _mm256_sub_epi16(q, n), _mm256_sub_epi16(p, m), _mm256_sub_epi16(u, g),
    };
    store_pair<eight_bit>(a, b, out);
}

template <bool eight_bit>
void top_rows_pair(int16_t* a, uint32_t ma, int16_t* b, uint32_t mb, const call_constants& c) {
    const __m256i coded = coded_rows(ma, mb);
    const __m256i raw0 = load_pair(a, b);
    const __m256i x0 = _mm256_blendv_epi8(dc_row<eight_bit>(raw0), row_pass<eight_bit>(dequantised(raw0, c, 0), 0), row_selector(coded, 0));
    const __m256i d1 = _mm256_and_si256(dequantised(load_pair(a + 8, b + 8), c, 1), row_selector(coded, 1));
    const __m256i x1 = row_pass<eight_bit>(d1, 1);
    const __m256i k = _mm256_set1_epi16(top_rows_constant(eight_bit));
    const __m256i o1 = mulq15(x1, q_t1);
    const __m256i u = _mm256_add_epi16(x0, k), w = _mm256_sub_epi16(x0, k);
    const __m256i m = _mm256_slli_epi16(mulq15(_mm256_add_epi16(x1, o1), q_s), 1);
    const __m256i n = _mm256_slli_epi16(mulq15(_mm256_sub_epi16(x1, o1), q_s), 1);
    const __m256i out[8] = {
        _mm256_add_epi16(x1, u), _mm256_add_epi16(m, x0), _mm256_add_epi16(n, x0), _mm256_add_epi16(o1, w),
        _mm256_sub_epi16(w, o1), _mm256_sub_epi16(x0, n), _mm256_sub_epi16(x0, m), _mm256_sub_epi16(u, x1),
    };
    store_pair<eight_bit>(a, b, out);
}

// Sorts the blocks into those with codes in rows 0..1 only and the others, then
// transforms each kind in pairs. Of two lone blocks the short one joins the full
// path; a block still alone is paired with itself (both halves write the same bytes).
constexpr int chunk = 16;  // a macroblock's blocks at most

inline int take_lowest(uint32_t& set) {
    const int i = __builtin_ctz(set);
    set &= set - 1;
    return i;
}

template <bool eight_bit>
void transform_blocks(int count, int16_t* const* blocks, const uint32_t* masks, const uint16_t* weights) {
    const call_constants c(weights);
    for (; count > 0; count -= chunk, blocks += chunk, masks += chunk) {
        const int n = count < chunk ? count : chunk;
        uint32_t tops = 0;
        for (int i = 0; i < n; ++i) tops |= uint32_t{(masks[i] & 0xFC) == 0} << i;
        uint32_t fulls = ((1u << n) - 1) & ~tops;
        if (__builtin_parity(tops) && __builtin_parity(fulls)) {
            const uint32_t last = 1u << (31 - __builtin_clz(tops));
            tops ^= last;
            fulls |= last;
        }
        while (fulls) {
            const int a = take_lowest(fulls);
            const int b = fulls ? take_lowest(fulls) : a;
            full_pair<eight_bit>(blocks[a], masks[a], blocks[b], masks[b], c);
        }
        while (tops) {
            const int a = take_lowest(tops);
            const int b = tops ? take_lowest(tops) : a;
            top_rows_pair<eight_bit>(blocks[a], masks[a], blocks[b], masks[b], c);
        }
    }
}

}  // namespace

void tqc_idct_blocks_8bit_avx2(int count, int16_t* const* blocks, const uint32_t* masks, const uint16_t* weights) {
    transform_blocks<true>(count, blocks, masks, weights);
}

void tqc_idct_blocks_16bit_avx2(int count, int16_t* const* blocks, const uint32_t* masks, const uint16_t* weights) {
    transform_blocks<false>(count, blocks, masks, weights);
}

}  // namespace vyn::tavicor
