// AVX2 transform, quantisation and scan two blocks at a time: the paired kernel, and the
// macroblock kernel that runs it over a mode's blocks and finishes the macroblock.
#include "codecs/tavicor/encoder/tqc_transform_pair_avx2.h"

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/encoder/tqc_macroblock_finish.h"

using namespace tqc_fdct_avx2;

void tqc_fdct_quantize_zigzag_pair_avx2(int16_t* a, int16_t* b, const uint16_t* recip, uint64_t* zero_a, uint64_t* zero_b) {
    reciprocal_layout r;
    spread_reciprocals(recip, &r);
    __m256i x[8];
    load_pair(a, b, x);
    fdct_pair(x, row_pass(), r, a, b, zero_a, zero_b);
}

namespace {

template <const tqc_block_order& Order>
void transform_macroblock(tqc_macroblock_state* s) {
    const row_pass_table& table = row_pass();
    reciprocal_layout r;
    spread_reciprocals(s->reciprocals, &r);
    uint64_t zero[16];
    // the transform does not depend on the prediction, so whole pairs run first
    for (uint32_t i = 0; i < Order.count; i += 2) {
        const uint32_t a = Order.index[i], b = Order.index[i + 1];
        __m256i x[8];
        load_pair(s->blocks[a], s->blocks[b], x);
        fdct_pair(x, table, r, s->blocks[a], s->blocks[b], &zero[a], &zero[b]);
    }
    tqc_finish_macroblock<Order>(s, zero);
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
