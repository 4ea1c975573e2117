#pragma once
// One macroblock on its way from samples to bits: transform, DC prediction, zigzag, block kinds,
// and the two macroblock writers (plain coding for the old framing, skip-block coding for the new).
#include <cstdint>

#include "codecs/tavicor/common/tqc_bit_writer.h"
#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/common/tqc_code_tables.h"
#include "codecs/tavicor/encoder/tqc_transform.h"

enum tqc_block_kind : uint8_t { tqc_block_empty = 0, tqc_block_ac_only = 1, tqc_block_dc_only = 2, tqc_block_dc_ac = 3 };

struct tqc_macroblock_state;
using tqc_macroblock_transform = void (*)(tqc_macroblock_state* state, uint32_t mode);
using tqc_macroblock_writer = void (*)(tqc_macroblock_state* state, const tqc_vlc_tables* tables, uint32_t mode, tqc_bit_writer* writer);

struct tqc_macroblock_state {
    // Y0-Y3, Cb0-Cb3, Cr0-Cr3, A0-A3: raster order after the fetch, zigzag order after the transform.
    alignas(32) int16_t blocks[16][64];
    uint16_t dc_reset;       // 1024, or 128 in the short-DC mode
    uint16_t predictors[4];  // Y, Cb, Cr, alpha
    const uint16_t* reciprocals;
    tqc_fdct_quantize_kernel fdct_quantize;
    tqc_zigzag_kernel zigzag;
    tqc_fdct_zigzag_pair_kernel pair;  // two blocks at once where the processor allows
    tqc_macroblock_transform transform;
    tqc_macroblock_writer write;
    uint8_t kinds[16];
    uint64_t ac_masks[16];  // bit 63 = zigzag position 1 ... bit 1 = position 63
    int8_t savings;          // of the last macroblock written with skip-block coding
    uint32_t skipped;        // all-empty macroblocks not yet written
};

// The blocks of a mode in coding order (indices into `blocks`), and how many there are.
struct tqc_block_order {
    uint8_t count;
    uint8_t index[16];
};
// Inline: the writers and the transform look it up for every macroblock.
inline constexpr tqc_block_order tqc_order_420{6, {0, 1, 2, 3, 4, 8}};
inline constexpr tqc_block_order tqc_order_422{8, {0, 1, 2, 3, 4, 8, 5, 9}};
inline constexpr tqc_block_order tqc_order_444{12, {0, 1, 2, 3, 4, 8, 5, 9, 6, 10, 7, 11}};
inline constexpr tqc_block_order tqc_order_422_alpha{12, {0, 1, 2, 3, 4, 8, 5, 9, 12, 13, 14, 15}};
inline constexpr tqc_block_order tqc_order_444_alpha{16, {0, 1, 2, 3, 4, 8, 5, 9, 6, 10, 7, 11, 12, 13, 14, 15}};
inline constexpr const tqc_block_order& tqc_block_order_of(uint32_t mode) {
    switch (mode) {
        case tqc_mode_420: return tqc_order_420;
        case tqc_mode_444: return tqc_order_444;
        case tqc_mode_422_alpha: return tqc_order_422_alpha;
        case tqc_mode_444_alpha: return tqc_order_444_alpha;
    }
    return tqc_order_422;
}

// Worst-case bits of one coded macroblock of the mode, skip-run and flags included.
uint32_t tqc_worst_macroblock_bits(uint32_t mode);

void tqc_macroblock_state_init(tqc_macroblock_state* state, const uint16_t* reciprocals, bool new_framing, bool short_dc, uint32_t flags);
void tqc_set_dc_reset(tqc_macroblock_state* state, bool short_dc);
void tqc_reset_dc_predictors(tqc_macroblock_state* state);

// Transform, quantise, predict, scan and classify the mode's blocks.
void tqc_transform_macroblock(tqc_macroblock_state* state, uint32_t mode);

// One block in full: DC codeword, AC pairs from the mask, end of block.
void tqc_emit_block_a(const tqc_vlc_tables* tables, const int16_t* block, tqc_bit_writer* writer, uint64_t mask, bool luma);
// Old framing: every block of the mode in full, alpha always.
void tqc_emit_macroblock_a(tqc_macroblock_state* state, const tqc_vlc_tables* tables, uint32_t mode, tqc_bit_writer* writer);
// New framing: skip runs, the prefix flag and block-kind prefixes.
void tqc_write_macroblock_skip(tqc_macroblock_state* state, const tqc_vlc_tables* tables, uint32_t mode, tqc_bit_writer* writer);
// The same writers built for processors with AVX2-class bit instructions.
void tqc_emit_macroblock_a_avx2(tqc_macroblock_state* state, const tqc_vlc_tables* tables, uint32_t mode, tqc_bit_writer* writer);
void tqc_write_macroblock_skip_avx2(tqc_macroblock_state* state, const tqc_vlc_tables* tables, uint32_t mode, tqc_bit_writer* writer);
// And with every block's AC codes found in AVX-512 registers before any block is put.
void tqc_emit_macroblock_a_avx512(tqc_macroblock_state* state, const tqc_vlc_tables* tables, uint32_t mode, tqc_bit_writer* writer);
void tqc_write_macroblock_skip_avx512(tqc_macroblock_state* state, const tqc_vlc_tables* tables, uint32_t mode, tqc_bit_writer* writer);
// Writes the pending skip-run code and zeroes the count (end of a row).
void tqc_write_skip_run(tqc_macroblock_state* state, tqc_bit_writer* writer);
