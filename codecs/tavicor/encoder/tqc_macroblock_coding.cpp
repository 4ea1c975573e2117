/*
 * Prepares the state shared by transform and writers, and supplies their portable forms. Init
 * picks the kernels and the writer once from the processor flags. For each macroblock the
 * transform then leaves scanned coefficients, DC differences, AC masks and block kinds in the
 * state for the writer. Predictors and the skip count carry over between macroblocks, so these
 * must be processed in coding order.
 */
#include <bit>
#include <cstring>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/encoder/tqc_macroblock.h"
#include "codecs/tavicor/encoder/tqc_macroblock_finish.h"
#include "codecs/tavicor/encoder/tqc_macroblock_writer_body.h"
#include "core/cpu/cpu_features.h"

using namespace tqc_writer_detail;

uint32_t tqc_worst_macroblock_bits(uint32_t mode) {
    // per block: prefix 1, DC 21, 63 escapes, end of block; then skip codes for up to 1024
    // pending macroblocks (34 escapes and a 9-bit code), the flag and the alpha bit
    const uint32_t block = 1 + 21 + 63 * tqc_escape_bits + 4;
    return tqc_block_order_of(mode).count * block + 34 * 5 + 9 + 2;
}

void tqc_macroblock_state_init(tqc_macroblock_state* s, const uint16_t* reciprocals, bool new_framing, bool short_dc, uint32_t flags) {
    // Must come first: it also clears the skip count and the predictors, which the next call sets
    // to the reset value.
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    tqc_set_dc_reset(s, short_dc);
    s->reciprocals = reciprocals;
    const tqc_transform_kernels k = tqc_select_transform_kernels(flags);
    s->fdct_quantize = k.fdct_quantize;
    s->zigzag = k.zigzag;
    s->pair = k.pair;
    s->transform = k.macroblock ? k.macroblock : tqc_transform_macroblock;
    s->write = new_framing ? tqc_write_macroblock_skip : tqc_emit_macroblock_a;
#if defined(__x86_64__)
    if ((flags & vyn::cpu::vector_unit) && (flags & vyn::cpu::avx2)) s->write = new_framing ? tqc_write_macroblock_skip_avx2 : tqc_emit_macroblock_a_avx2;
    // Tested last so that it overrides the AVX2 choice when both flags are set.
    if ((flags & vyn::cpu::vector_unit) && (flags & vyn::cpu::avx512)) s->write = new_framing ? tqc_write_macroblock_skip_avx512 : tqc_emit_macroblock_a_avx512;
#endif
}

void tqc_set_dc_reset(tqc_macroblock_state* s, bool short_dc) {
    s->dc_reset = static_cast<uint16_t>(short_dc ? tqc_dc_reset_short : tqc_dc_reset_full);
    tqc_reset_dc_predictors(s);
}

void tqc_reset_dc_predictors(tqc_macroblock_state* s) {
    for (auto& p : s->predictors) p = s->dc_reset;
}

void tqc_transform_macroblock(tqc_macroblock_state* s, uint32_t mode) {
    const tqc_block_order& order = tqc_block_order_of(mode);
    uint64_t zero[16];
    // The transform and scan do not depend on the prediction, so paired kernels may run first;
    // the scan leaves position 0 (the DC) where it is.
    if (s->pair) {
        // Every order has an even count, so i + 1 stays in range; 4:2:0 pairs blocks 0 and 1, 2
        // and 3, 4 and 8.
        for (uint32_t i = 0; i < order.count; i += 2) {
            const uint32_t a = order.index[i], b = order.index[i + 1];
            s->pair(s->blocks[a], s->blocks[b], s->reciprocals, &zero[a], &zero[b]);
        }
    } else {
        for (uint32_t i = 0; i < order.count; ++i) {
            const uint32_t b = order.index[i];
            s->fdct_quantize(s->blocks[b], s->reciprocals);
            zero[b] = s->zigzag(s->blocks[b]);
        }
    }
    // Runs in coding order, as blocks of a component share a predictor: from 1024, DCs of 1000 and
    // 990 become 24 and 10.
    tqc_finish_macroblock(s, order, zero);
}

// Expects a transformed block, whose DC is already a difference, and its mask as in ac_masks; a
// zero mask gives just the DC and end of block.
void tqc_emit_block_a(const tqc_vlc_tables* t, const int16_t* block, tqc_bit_writer* writer, uint64_t mask, bool luma) {
    tqc_bit_writer w = *writer;
    put_dc(t, block[0], luma, &w, 0, 0);
    put_ac(t, block, mask, &w);
    *writer = w;
}

void tqc_emit_macroblock_a(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* w) { write_plain<mask_walk<scan_masks_of>>(s, t, mode, w); }

// An all-empty macroblock only raises the skip count, so a trailing run needs tqc_write_skip_run.
void tqc_write_macroblock_skip(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* w) {
    write_skip<mask_walk<scan_masks_of>>(s, t, mode, w);
}

void tqc_write_skip_run(tqc_macroblock_state* s, tqc_bit_writer* w) { write_skip_run(s, w); }
