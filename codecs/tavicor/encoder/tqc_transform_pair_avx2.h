#pragma once
// The AVX2 forward DCT, quantisation and scan of two blocks at once, block a in the low 128-bit
// lane and block b in the high one. Included by AVX2 files only; the paired, macroblock and
// fused fetch kernels share it.
//
// Rows come in with their columns in the order 0 7 1 6 2 5 3 4, so that one horizontal add and
// one horizontal subtract give the sums and differences of mirrored columns for two rows at
// once. The row pass then works on the row pairs (0 1) (2 3) (4 5) (6 7); where each coefficient
// lands in its eight result registers is a free choice (`result_layout`), made so that the scan
// needs few shuffles: a scan register is blended from the result registers holding its
// positions and byte-shuffled once per group of them whose words do not collide (not at all
// where they already sit in place).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/encoder/tqc_transform.h"

namespace tqc_fdct_avx2 {

// Raster index (8 v + u) of the coefficient in word s of result register j. Register 2p + r holds
// row 2p in words 0 1 4 5 and row 2p + 1 in words 2 3 6 7; words 0/2, 1/3, 4/6 and 5/7 hold
// columns of the same parity, as one multiply-add serves each such pair.
inline constexpr uint8_t result_layout[8][8] = {
    {4, 2, 8, 10, 3, 5, 11, 9},      {0, 1, 12, 15, 7, 6, 13, 14},    {21, 20, 27, 28, 18, 17, 24, 25}, {22, 19, 26, 31, 23, 16, 29, 30},
    {33, 38, 47, 40, 39, 34, 41, 46}, {32, 35, 44, 45, 36, 37, 42, 43}, {54, 53, 58, 61, 55, 52, 59, 60}, {50, 51, 56, 57, 48, 49, 62, 63},
};
// Group of result register j within scan register k, -1 where j holds none of its positions.
inline constexpr int8_t scan_groups[8][8] = {
    {0, 1, -1, 0, -1, -1, -1, -1},  {0, -1, 1, -1, -1, 1, -1, -1}, {-1, 0, -1, 1, 0, -1, -1, 0}, {-1, 0, 0, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, 0, -1, 0}, {-1, 0, -1, 0, -1, 0, -1, 0},  {-1, -1, -1, 0, 0, 1, 0, -1}, {-1, -1, -1, -1, 0, -1, 0, 1},
};

constexpr bool layout_is_sound() {
    bool seen[64] = {};
    for (int j = 0; j < 8; ++j)
        for (int s = 0; s < 8; ++s) {
            const int r = result_layout[j][s], row = 2 * (j / 2) + ((s >> 1) & 1);
            if (r >= 64 || seen[r] || r / 8 != row) return false;
            seen[r] = true;
            if (s % 4 < 2 && (r & 1) != (result_layout[j][s + 2] & 1)) return false;
        }
    for (int k = 0; k < 8; ++k)
        for (int t = 0; t < 8; ++t) {
            bool found = false;
            for (int j = 0; j < 8; ++j)
                for (int s = 0; s < 8; ++s) found = found || (result_layout[j][s] == tqc_zigzag[8 * k + t] && scan_groups[k][j] >= 0);
            if (!found) return false;
        }
    return true;
}
static_assert(layout_is_sound());

// Which word of a result register comes from which multiply-add: madd i covers words
// (madd_words[i][0], madd_words[i][1]), the first of row 2p, the second of row 2p + 1.
inline constexpr uint8_t madd_words[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
constexpr bool odd_columns(int j, int i) { return (result_layout[j][madd_words[i][0]] & 1) != 0; }

struct scan_group_plan {
    alignas(32) int8_t control[32] = {};  // byte shuffle into scan order
    uint8_t count = 0;                    // result registers blended
    uint8_t reg[8] = {};
    uint8_t words[8] = {};  // words taken from reg[i]
    uint8_t target = 0;     // scan words the group fills
    bool shuffled = false;
};

struct scan_plan {
    scan_group_plan group[8][3];
    uint8_t groups[8] = {};
};

constexpr scan_plan make_scan_plan() {
    scan_plan p{};
    for (int k = 0; k < 8; ++k) {
        for (int j = 0; j < 8; ++j) {
            const int g = scan_groups[k][j];
            if (g < 0) continue;
            scan_group_plan& q = p.group[k][g];
            if (g + 1 > p.groups[k]) p.groups[k] = static_cast<uint8_t>(g + 1);
            uint8_t words = 0;
            for (int s = 0; s < 8; ++s)
                for (int t = 0; t < 8; ++t)
                    if (result_layout[j][s] == tqc_zigzag[8 * k + t]) words = static_cast<uint8_t>(words | 1 << s);
            q.reg[q.count] = static_cast<uint8_t>(j);
            q.words[q.count] = words;
            ++q.count;
        }
        for (auto& q : p.group[k])
            for (auto& c : q.control) c = -128;
        for (int t = 0; t < 8; ++t)
            for (int j = 0; j < 8; ++j)
                for (int s = 0; s < 8; ++s)
                    if (result_layout[j][s] == tqc_zigzag[8 * k + t]) {
                        scan_group_plan& q = p.group[k][scan_groups[k][j]];
                        q.target = static_cast<uint8_t>(q.target | 1 << t);
                        q.shuffled = q.shuffled || s != t;
                        for (int lane = 0; lane < 32; lane += 16) {
                            q.control[lane + 2 * t] = static_cast<int8_t>(2 * s);
                            q.control[lane + 2 * t + 1] = static_cast<int8_t>(2 * s + 1);
                        }
                    }
    }
    return p;
}
inline constexpr scan_plan plan = make_scan_plan();

constexpr bool plan_is_sound(const scan_plan& p) {
    for (int k = 0; k < 8; ++k) {
        uint32_t targets = 0;
        for (int g = 0; g < p.groups[k]; ++g) {
            uint32_t words = 0;
            for (int i = 0; i < p.group[k][g].count; ++i) {
                if (words & p.group[k][g].words[i]) return false;  // one word wanted from two registers
                words |= p.group[k][g].words[i];
            }
            if (targets & p.group[k][g].target) return false;
            targets |= p.group[k][g].target;
        }
        if (targets != 0xFF) return false;
    }
    return true;
}
static_assert(plan_is_sound(plan));

constexpr bool rounds_by_6(int v, int u) { return (v & 3) == 0 && (u & 3) == 0; }
constexpr bool has_rounding_by_6(int j) {
    for (int s = 0; s < 8; ++s)
        if (rounds_by_6(result_layout[j][s] / 8, result_layout[j][s] % 8)) return true;
    return false;
}

// Row-pass multipliers and rounding, per result register, both lanes alike.
struct row_pass_table {
    alignas(32) int16_t madd[8][4][16];
    alignas(32) int16_t bias[8][16];  // -2 where the rounding adds 6 rather than 8
    row_pass_table() {
        const int16_t* coef = tqc_fdct_row_coefficients();  // [v][u][x]
        for (int j = 0; j < 8; ++j) {
            for (int i = 0; i < 4; ++i)
                for (int half = 0; half < 2; ++half) {
                    const int r = result_layout[j][madd_words[i][half]], v = r / 8, u = r % 8;
                    for (int x = 0; x < 4; ++x) madd[j][i][4 * half + x] = madd[j][i][8 + 4 * half + x] = coef[(v * 8 + u) * 8 + x];
                }
            for (int s = 0; s < 8; ++s) {
                const int r = result_layout[j][s], v = r / 8, u = r % 8;
                bias[j][s] = bias[j][8 + s] = rounds_by_6(v, u) ? -2 : 0;
            }
        }
    }
};

inline const row_pass_table& row_pass() {
    static const row_pass_table table;
    return table;
}

// Quantiser reciprocals in the words of the result registers.
struct reciprocal_layout {
    __m256i r[8];
};

inline void spread_reciprocals(const uint16_t* recip, reciprocal_layout* out) {
    // per register, the byte shuffle of a row of reciprocals into its words; words 0 1 4 5 then
    // take row 2p, words 2 3 6 7 row 2p + 1
    struct controls {
        alignas(32) int8_t c[8][32];
        constexpr controls() : c{} {
            for (int j = 0; j < 8; ++j)
                for (int s = 0; s < 16; ++s) {
                    const int u = result_layout[j][s % 8] % 8;
                    c[j][2 * s] = static_cast<int8_t>(2 * u);
                    c[j][2 * s + 1] = static_cast<int8_t>(2 * u + 1);
                }
        }
    };
    static constexpr controls shuffles;
    for (int p = 0; p < 4; ++p) {
        const __m256i upper = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(recip + 16 * p)));
        const __m256i lower = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(recip + 16 * p + 8)));
        for (int j = 2 * p; j < 2 * p + 2; ++j) {
            const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(shuffles.c[j]));
            out->r[j] = _mm256_blend_epi16(_mm256_shuffle_epi8(upper, c), _mm256_shuffle_epi8(lower, c), 0xCC);
        }
    }
}

// Byte shuffle that puts a raster row's columns in the order 0 7 1 6 2 5 3 4.
inline __m256i mirror_pairs(__m256i row) {
    return _mm256_shuffle_epi8(row, _mm256_setr_epi8(0, 1, 14, 15, 2, 3, 12, 13, 4, 5, 10, 11, 6, 7, 8, 9,
                                                      0, 1, 14, 15, 2, 3, 12, 13, 4, 5, 10, 11, 6, 7, 8, 9));
}

// A pointer the compiler cannot see through (see fresh_constants).
template <class T>
[[gnu::always_inline]] inline const T* fresh(const T* p) {
    asm("" : "+r"(p));
    return p;
}

// Constants of the pair transform. The kernels read them through a pointer the compiler cannot
// see through, afresh for each pair: held in registers across a whole macroblock they would push
// the data out of them.
enum pair_constant { tg1_2, tg2_2, tg3m1_2, cos4m1_2, rounding, reverse_bytes, pair_constant_count };
struct pair_constant_table {
    alignas(32) int16_t w[pair_constant_count][16];
    constexpr pair_constant_table() : w{} {
        for (int i = 0; i < 16; ++i) {
            w[tg1_2][i] = 2 * 6518;  // the vertical multipliers, doubled
            w[tg2_2][i] = 2 * 13573;
            w[tg3m1_2][i] = 2 * -10873;
            w[cos4m1_2][i] = 2 * (23170 - 32768);
            w[rounding][i] = 2048;  // (h + 8) >> 4 as a rounding multiply-high
            const int b = 2 * (i % 8);  // bytes of each lane in reverse
            w[reverse_bytes][i] = static_cast<int16_t>((15 - b) | (14 - b) << 8);
        }
    }
};
inline const __m256i* fresh_constants() {
    static constexpr pair_constant_table table;
    return fresh(reinterpret_cast<const __m256i*>(table.w));
}

// Vertical pass on all columns, rows in x[0..7] replaced by their transforms. (x * c) >> 15 is
// one multiply-high by 2c; cos(pi / 4) does not double in 16 bits, so x * cos4 >> 15 is taken as
// x + (x * (cos4 - 32768)) >> 15.
[[gnu::always_inline]] inline void vertical_pass(__m256i* x, const __m256i* k) {
    const __m256i tg1 = _mm256_load_si256(k + tg1_2), tg2 = _mm256_load_si256(k + tg2_2), tg3m1 = _mm256_load_si256(k + tg3m1_2),
                  cos4m1 = _mm256_load_si256(k + cos4m1_2);
    const __m256i tp07 = _mm256_add_epi16(x[0], x[7]), tm07 = _mm256_sub_epi16(x[0], x[7]);
    const __m256i tp16 = _mm256_add_epi16(x[1], x[6]), tm16 = _mm256_sub_epi16(x[1], x[6]);
    const __m256i tp25 = _mm256_add_epi16(x[2], x[5]), tm25 = _mm256_sub_epi16(x[2], x[5]);
    const __m256i tp34 = _mm256_add_epi16(x[3], x[4]), tm34 = _mm256_sub_epi16(x[3], x[4]);
    const __m256i tp0734 = _mm256_add_epi16(tp07, tp34), tm0734 = _mm256_sub_epi16(tp07, tp34);
    const __m256i tp1625 = _mm256_add_epi16(tp16, tp25), tm1625 = _mm256_sub_epi16(tp16, tp25);
    x[0] = _mm256_add_epi16(tp0734, tp1625);
    x[4] = _mm256_sub_epi16(tp0734, tp1625);
    x[2] = _mm256_add_epi16(tm0734, _mm256_mulhi_epi16(tm1625, tg2));
    x[6] = _mm256_sub_epi16(_mm256_mulhi_epi16(tm0734, tg2), tm1625);
    const __m256i s65 = _mm256_add_epi16(tm16, tm25), d65 = _mm256_sub_epi16(tm16, tm25);
    const __m256i tp65 = _mm256_add_epi16(s65, _mm256_mulhi_epi16(s65, cos4m1)), tm65 = _mm256_add_epi16(d65, _mm256_mulhi_epi16(d65, cos4m1));
    const __m256i tp765 = _mm256_add_epi16(tm07, tp65), tm765 = _mm256_sub_epi16(tm07, tp65);
    const __m256i tp465 = _mm256_add_epi16(tm34, tm65), tm465 = _mm256_sub_epi16(tm34, tm65);
    x[1] = _mm256_add_epi16(tp765, _mm256_mulhi_epi16(tp465, tg1));
    x[7] = _mm256_sub_epi16(_mm256_mulhi_epi16(tp765, tg1), tp465);
    x[5] = _mm256_add_epi16(tm465, _mm256_add_epi16(tm765, _mm256_mulhi_epi16(tm765, tg3m1)));
    x[3] = _mm256_sub_epi16(tm765, _mm256_add_epi16(tm465, _mm256_mulhi_epi16(tm465, tg3m1)));
}

// Row pass and quantisation: result register j from the transformed rows 2p, 2p + 1 (p = j / 2).
// The dot products are rounded as ((dot >> 16) + 6 or 8) >> 4 on their high halves: (h + 8) >> 4
// is a rounding multiply-high by 2048, and h - 2 then gives the 6.
template <int J>
[[gnu::always_inline]] inline __m256i row_pass_register(__m256i sums, __m256i differences, const row_pass_table& t, const reciprocal_layout& recip,
                                                        const __m256i* k) {
    const __m256i* c = reinterpret_cast<const __m256i*>(t.madd[J]);
    auto madd = [&](auto i) __attribute__((always_inline)) {
        constexpr int n = decltype(i)::value;
        return _mm256_madd_epi16(odd_columns(J, n) ? differences : sums, _mm256_load_si256(c + n));
    };
    const __m256i h1 = _mm256_hadd_epi32(madd(std::integral_constant<int, 0>{}), madd(std::integral_constant<int, 1>{}));
    const __m256i h2 = _mm256_hadd_epi32(madd(std::integral_constant<int, 2>{}), madd(std::integral_constant<int, 3>{}));
    const __m256i high = _mm256_blend_epi16(_mm256_srli_epi32(h1, 16), h2, 0xAA);
    __m256i h = high;
    if constexpr (has_rounding_by_6(J)) h = _mm256_add_epi16(h, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.bias[J])));
    const __m256i f = _mm256_mulhrs_epi16(h, _mm256_load_si256(k + rounding));
    return _mm256_mulhrs_epi16(f, recip.r[J]);
}

template <int K, int G>
[[gnu::always_inline]] inline __m256i scan_group(const __m256i* q) {
    __m256i v = q[plan.group[K][G].reg[0]];
    auto blend_in = [&](auto i) __attribute__((always_inline)) {
        constexpr int n = decltype(i)::value;
        if constexpr (n < plan.group[K][G].count) v = _mm256_blend_epi16(v, q[plan.group[K][G].reg[n]], plan.group[K][G].words[n]);
    };
    [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) { (blend_in(std::integral_constant<int, I + 1>{}), ...); }(std::make_integer_sequence<int, 7>{});
    if constexpr (plan.group[K][G].shuffled) v = _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.group[K][G].control)));
    return v;
}

// Scan positions 8k .. 8k + 7 of both blocks.
template <int K>
[[gnu::always_inline]] inline __m256i scan_register(const __m256i* q) {
    __m256i z = scan_group<K, 0>(q);
    if constexpr (plan.groups[K] > 1) z = _mm256_blend_epi16(z, (scan_group<K, 1>(q)), plan.group[K][1].target);
    if constexpr (plan.groups[K] > 2) z = _mm256_blend_epi16(z, (scan_group<K, 2>(q)), plan.group[K][2].target);
    return z;
}

// DC prediction on the first scan register, before it is stored and flagged: the DC (word 0 of
// each lane) becomes predictor - DC. Predictors too sit in word 0 of a lane.
struct keep_dc {
    __m256i operator()(__m256i z) const { return z; }
};
// Blocks a and b follow each other in one component: a from the component's last DC, in the low
// lane of `last`; b from a. `last` then holds b's DC in both lanes.
struct chained_dc {
    __m256i* last;
    [[gnu::always_inline]] __m256i operator()(__m256i z) const {
        const __m256i predictors = _mm256_permute2x128_si256(*last, z, 0x20);
        *last = _mm256_permute2x128_si256(z, z, 0x11);
        return _mm256_blend_epi16(z, _mm256_sub_epi16(predictors, z), 0x01);
    }
};
// Blocks a and b of two components, each from the last DC in its own lane of `last`.
struct side_by_side_dc {
    __m256i* last;
    [[gnu::always_inline]] __m256i operator()(__m256i z) const {
        const __m256i d = _mm256_sub_epi16(*last, z);
        *last = z;
        return _mm256_blend_epi16(z, d, 0x01);
    }
};

// Transforms, quantises and scans the pair whose rows (columns mirrored as above) are x[0..7];
// stores a and b in scan order, the DCs as `predict` leaves them, and returns their zero masks
// (bit 63 - p set when position p is 0).
template <class Predict>
[[gnu::always_inline]] inline void fdct_pair(__m256i* x, const row_pass_table& t, const reciprocal_layout& recip, int16_t* a, int16_t* b, uint64_t* zero_a,
                                             uint64_t* zero_b, Predict predict) {
    const __m256i* k = fresh_constants();
    vertical_pass(x, k);
    // all eight rows done before the row pass starts: interleaved with it, the pass's
    // intermediates are live at once and spill
    for (int i = 0; i < 8; ++i) asm("" : "+x"(x[i]));
    __m256i q[8];
    auto row_pair = [&](auto p) __attribute__((always_inline)) {
        constexpr int n = decltype(p)::value;
        const __m256i sums = _mm256_hadd_epi16(x[2 * n], x[2 * n + 1]), differences = _mm256_hsub_epi16(x[2 * n], x[2 * n + 1]);
        q[2 * n] = row_pass_register<2 * n>(sums, differences, t, recip, k);
        q[2 * n + 1] = row_pass_register<2 * n + 1>(sums, differences, t, recip, k);
    };
    // Zero flags as bytes, each lane's reversed, then a's and b's halves side by side: one
    // movemask gives 32 bits of a mask, highest position in bit 0.
    const __m256i zero = _mm256_setzero_si256();
    auto store = [&](auto k, __m256i z) __attribute__((always_inline)) {
        constexpr int n = decltype(k)::value;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 8 * n), _mm256_castsi256_si128(z));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * n), _mm256_extracti128_si256(z, 1));
        return _mm256_cmpeq_epi16(z, zero);
    };
    auto flags = [&](__m256i c0, __m256i c1) __attribute__((always_inline)) {
        return _mm256_shuffle_epi8(_mm256_packs_epi16(c0, c1), _mm256_load_si256(k + reverse_bytes));
    };
    using std::integral_constant;
    // each scan register as soon as the result registers it needs are there, so that these die early
    row_pair(integral_constant<int, 0>{});
    row_pair(integral_constant<int, 1>{});
    const __m256i c0 = store(integral_constant<int, 0>{}, predict(scan_register<0>(q)));
    const __m256i c3 = store(integral_constant<int, 3>{}, scan_register<3>(q));
    row_pair(integral_constant<int, 2>{});
    const __m256i f0 = flags(c0, store(integral_constant<int, 1>{}, scan_register<1>(q)));
    row_pair(integral_constant<int, 3>{});
    const __m256i f1 = flags(store(integral_constant<int, 2>{}, scan_register<2>(q)), c3);
    const __m256i f2 = flags(store(integral_constant<int, 4>{}, scan_register<4>(q)), store(integral_constant<int, 5>{}, scan_register<5>(q)));
    const __m256i f3 = flags(store(integral_constant<int, 6>{}, scan_register<6>(q)), store(integral_constant<int, 7>{}, scan_register<7>(q)));
    auto bits = [](__m256i v) __attribute__((always_inline)) { return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(v))); };
    *zero_a = bits(_mm256_permute2x128_si256(f1, f0, 0x20)) << 32 | bits(_mm256_permute2x128_si256(f3, f2, 0x20));
    *zero_b = bits(_mm256_permute2x128_si256(f1, f0, 0x31)) << 32 | bits(_mm256_permute2x128_si256(f3, f2, 0x31));
}

// Rows r of blocks a and b from memory, columns mirrored.
[[gnu::always_inline]] inline void load_pair(const int16_t* a, const int16_t* b, __m256i* x) {
    for (int r = 0; r < 8; ++r)
        x[r] = mirror_pairs(_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * r))),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * r)), 1));
}

}  // namespace tqc_fdct_avx2
