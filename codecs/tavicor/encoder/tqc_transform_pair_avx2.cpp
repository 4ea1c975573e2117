// AVX2 transform, quantisation and scan two blocks at a time: the paired kernel, and the
// macroblock kernel that runs it over a mode's blocks and finishes the macroblock.
#include "codecs/tavicor/encoder/tqc_transform_pair_avx2.h"

#include <utility>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/encoder/tqc_macroblock_finish.h"

using namespace tqc_fdct_avx2;

void tqc_fdct_quantize_zigzag_pair_avx2(int16_t* a, int16_t* b, const uint16_t* recip, uint64_t* zero_a, uint64_t* zero_b) {
    reciprocal_layout r;
    spread_reciprocals(recip, &r);
    __m256i x[8];
    load_pair(a, b, x);
    fdct_pair(x, row_pass(), r, a, b, zero_a, zero_b, keep_dc{});
}

namespace {

template <const tqc_block_order& Order>
void transform_macroblock(tqc_macroblock_state* s) {
    const row_pass_table& table = row_pass();
    reciprocal_layout r;
    spread_reciprocals(s->reciprocals, &r);
    uint64_t zero[16];
    // last DCs in word 0: Y, alpha; Cb and Cr side by side
    __m256i luma = _mm256_set1_epi16(static_cast<int16_t>(s->predictors[0])), alpha = _mm256_set1_epi16(static_cast<int16_t>(s->predictors[3]));
    __m256i chroma = _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(s->predictors[1])), _mm_set1_epi16(static_cast<int16_t>(s->predictors[2])));
    // pairs are one component's neighbours in coding order (Y, alpha) or Cb beside Cr
    [&]<uint32_t... P>(std::integer_sequence<uint32_t, P...>) {
        auto pair = [&](auto p) __attribute__((always_inline)) {
            constexpr uint32_t a = Order.index[2 * decltype(p)::value], b = Order.index[2 * decltype(p)::value + 1];
            __m256i x[8];
            load_pair(s->blocks[a], s->blocks[b], x);
            if constexpr (a >> 2 == b >> 2)
                fdct_pair(x, table, r, s->blocks[a], s->blocks[b], &zero[a], &zero[b], chained_dc{a < 4 ? &luma : &alpha});
            else
                fdct_pair(x, table, r, s->blocks[a], s->blocks[b], &zero[a], &zero[b], side_by_side_dc{&chroma});
        };
        (pair(std::integral_constant<uint32_t, P>{}), ...);
    }(std::make_integer_sequence<uint32_t, Order.count / 2>{});
    s->predictors[0] = static_cast<uint16_t>(_mm256_extract_epi16(luma, 0));
    s->predictors[1] = static_cast<uint16_t>(_mm256_extract_epi16(chroma, 0));
    s->predictors[2] = static_cast<uint16_t>(_mm256_extract_epi16(chroma, 8));
    s->predictors[3] = static_cast<uint16_t>(_mm256_extract_epi16(alpha, 0));
    tqc_finish_predicted_macroblock<Order>(s, zero);
}

}  // namespace

void tqc_transform_macroblock_avx2(tqc_macroblock_state* s, uint32_t mode) {
    switch (mode) {
        case tqc_mode_420: return transform_macroblock<tqc_order_420>(s);
        case tqc_mode_444: return transform_macroblock<tqc_order_444>(s);
        case tqc_mode_422_alpha: return transform_macroblock<tqc_order_422_alpha>(s);
        case tqc_mode_444_alpha: return transform_macroblock<tqc_order_444_alpha>(s);
    }
    transform_macroblock<tqc_order_422>(s);
}
