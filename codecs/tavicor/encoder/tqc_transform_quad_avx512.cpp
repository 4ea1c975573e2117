// AVX-512 transform, quantisation and scan of a macroblock's blocks four at a time, from the
// blocks in raster order, for every mode.
#include "codecs/tavicor/encoder/tqc_transform_quad_avx512.h"

using namespace tqc_quad;

namespace {

// Row r of the group's blocks in lanes 0-3 (0-1 for two blocks).
template <int Blocks, quad Q>
[[gnu::always_inline]] inline void load_rows(const tqc_macroblock_state* s, __m512i* x) {
    auto row = [&](int b, int r) __attribute__((always_inline)) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s->blocks[Q.b[b]] + 8 * r)); };
    for (int r = 0; r < 8; ++r) {
        const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(row(0, r)), row(1, r), 1);
        // With two blocks the upper lanes are zero; they go through the arithmetic but are never
        // stored.
        if constexpr (Blocks == 4)
            x[r] = _mm512_inserti64x4(_mm512_castsi256_si512(low), _mm256_inserti128_si256(_mm256_castsi128_si256(row(2, r)), row(3, r), 1), 1);
        else
            x[r] = _mm512_zextsi256_si512(low);
    }
}

template <int Blocks, quad Q, class Predict>
[[gnu::always_inline]] inline void group(tqc_macroblock_state* s, const tqc_quad_row_multipliers& m, const quantiser& quant, Predict predict) {
    __m512i x[8];
    // All eight rows are in registers before transform_group writes scan order back over the same
    // blocks.
    load_rows<Blocks, Q>(s, x);
    transform_group<Blocks, Q>(x, m, quant, s, predict);
}

template <uint32_t Mode>
void transform_macroblock(tqc_macroblock_state* s) {
    const tqc_quad_row_multipliers& m = tqc_quad_row_pass();
    const quantiser quant(s->reciprocals);
    // These registers carry DCs from group to group through the pointers in the predict objects,
    // so a component's groups must run in coding order.
    __m512i luma = component_dc(s->predictors[0]), chroma = chroma_dc(s);
    group<4, quad{{0, 1, 2, 3}}>(s, m, quant, chained_dc{&luma});
    if constexpr (Mode == tqc_mode_420) {
        // Only the first two entries are read for two blocks; the repeated 4, 8 just fill the
        // quad.
        group<2, quad{{4, 8, 4, 8}}>(s, m, quant, side_by_side_dc{&chroma});
    } else {
        // Alternating the components lets a lane predict from two lanes back: block 5 from 4,
        // block 9 from 8. The 4:4:4 group then continues with 6 from 5 and 10 from 9.
        group<4, quad{{4, 8, 5, 9}}>(s, m, quant, side_by_side_dc{&chroma});
        if constexpr (Mode == tqc_mode_444 || Mode == tqc_mode_444_alpha) group<4, quad{{6, 10, 7, 11}}>(s, m, quant, side_by_side_dc{&chroma});
    }
    // The registers hold quantised DCs saved before the subtraction, so the next macroblock
    // predicts from values, not differences.
    s->predictors[0] = word8(luma);
    s->predictors[1] = word0(chroma);
    s->predictors[2] = word8(chroma);
    if constexpr (Mode == tqc_mode_422_alpha || Mode == tqc_mode_444_alpha) {
        __m512i alpha = component_dc(s->predictors[3]);
        group<4, quad{{12, 13, 14, 15}}>(s, m, quant, chained_dc{&alpha});
        s->predictors[3] = word8(alpha);
    }
}

}  // namespace

void tqc_transform_macroblock_avx512(tqc_macroblock_state* s, uint32_t mode) {
    switch (mode) {
        case tqc_mode_420: return transform_macroblock<tqc_mode_420>(s);
        case tqc_mode_444: return transform_macroblock<tqc_mode_444>(s);
        case tqc_mode_422_alpha: return transform_macroblock<tqc_mode_422_alpha>(s);
        case tqc_mode_444_alpha: return transform_macroblock<tqc_mode_444_alpha>(s);
    }
    // A mode without a case above is handled as 4:2:2, tqc_mode_422 itself included.
    transform_macroblock<tqc_mode_422>(s);
}
