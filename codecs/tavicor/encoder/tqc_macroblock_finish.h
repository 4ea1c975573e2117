#pragma once
// The last step of a macroblock's transform, after its blocks are quantised and in scan order:
// DC prediction in coding order, the AC masks the writers walk and the block kinds.
#include <cstdint>

#include "codecs/tavicor/encoder/tqc_macroblock.h"

// zero[b]: bit 63 - p set when scan position p of block b is 0.
inline void tqc_finish_macroblock(tqc_macroblock_state* s, const tqc_block_order& order, const uint64_t* zero) {
    for (uint32_t i = 0; i < order.count; ++i) {
        const uint32_t b = order.index[i];
        int16_t* block = s->blocks[b];
        uint16_t& predictor = s->predictors[b >> 2];  // Y, Cb, Cr, alpha
        const int16_t d = static_cast<int16_t>(predictor - block[0]);
        predictor = static_cast<uint16_t>(block[0]);
        block[0] = d;
        const uint64_t mask = ~zero[b] << 1;
        s->ac_masks[b] = mask;
        s->kinds[b] = static_cast<uint8_t>(2 * (d != 0) + (mask != 0));
    }
}

// The masks and kinds of an order known when compiling, for blocks whose DC is already the
// predicted difference, flagged in bit 63 of `zero` like the AC positions.
template <const tqc_block_order& Order>
[[gnu::always_inline]] inline void tqc_finish_predicted_macroblock(tqc_macroblock_state* s, const uint64_t* zero) {
    for (uint32_t i = 0; i < Order.count; ++i) {
        const uint32_t b = Order.index[i];
        const uint64_t nonzero = ~zero[b], mask = nonzero << 1;
        s->ac_masks[b] = mask;
        s->kinds[b] = static_cast<uint8_t>(2 * (nonzero >> 63) + (mask != 0));
    }
}
