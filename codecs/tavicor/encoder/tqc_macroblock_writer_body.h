#pragma once
// Bodies of the macroblock writers, compiled once portable and once with the bit-manipulation
// instructions of AVX2-class processors (the same bytes either way).
#include <bit>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/encoder/tqc_macroblock.h"

// Internal linkage: each file that includes this keeps its own copy, built with its own flags.
namespace tqc_writer_detail {
namespace {

// Component of a block index: 0 Y, 1 Cb, 2 Cr, 3 alpha.
inline uint32_t component(uint32_t index) { return index >> 2; }
inline bool luma_table(uint32_t index) { return component(index) == 0 || component(index) == 3; }
inline bool has_alpha(uint32_t mode) { return mode == tqc_mode_422_alpha || mode == tqc_mode_444_alpha; }
inline uint32_t colour_blocks(uint32_t mode) { return has_alpha(mode) ? tqc_block_order_of(mode).count - 4u : tqc_block_order_of(mode).count; }

inline constexpr tqc_codeword skip_codes[31] = {
    tqc_skip_run_code(0),  tqc_skip_run_code(1),  tqc_skip_run_code(2),  tqc_skip_run_code(3),  tqc_skip_run_code(4),
    tqc_skip_run_code(5),  tqc_skip_run_code(6),  tqc_skip_run_code(7),  tqc_skip_run_code(8),  tqc_skip_run_code(9),
    tqc_skip_run_code(10), tqc_skip_run_code(11), tqc_skip_run_code(12), tqc_skip_run_code(13), tqc_skip_run_code(14),
    tqc_skip_run_code(15), tqc_skip_run_code(16), tqc_skip_run_code(17), tqc_skip_run_code(18), tqc_skip_run_code(19),
    tqc_skip_run_code(20), tqc_skip_run_code(21), tqc_skip_run_code(22), tqc_skip_run_code(23), tqc_skip_run_code(24),
    tqc_skip_run_code(25), tqc_skip_run_code(26), tqc_skip_run_code(27), tqc_skip_run_code(28), tqc_skip_run_code(29),
    tqc_skip_run_code(30),
};

inline constexpr uint32_t end_of_block = tqc_reverse_bits(tqc_end_of_block_code.bits, tqc_end_of_block_code.length);

inline void put_dc(const tqc_vlc_tables* t, int16_t dc, bool luma, tqc_bit_writer* w, uint32_t prefix, uint32_t prefix_bits) {
    const uint32_t i = tqc_dc_index(dc);
    const uint32_t code = luma ? t->dc_luma_code[i] : t->dc_chroma_code[i];
    const uint32_t length = luma ? t->dc_luma_length[i] : t->dc_chroma_length[i];
    tqc_bit_writer_put(w, (code << prefix_bits) | prefix, length + prefix_bits);
}

// Bit p - 1 of the result marks scan position p (the AC mask read from its other end).
inline uint64_t scan_mask(uint64_t v) {
    v = __builtin_bswap64(v);
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    return ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
}

// The scan masks of a mode's blocks, by block index.
inline void scan_masks_of(const tqc_macroblock_state* s, const tqc_block_order& order, uint64_t* out) {
    for (uint32_t i = 0; i < order.count; ++i) out[order.index[i]] = scan_mask(s->ac_masks[order.index[i]]);
}

// AC pairs two at a time after the DC codeword (itself joined to the first pair), the end of
// block joined to the last: one wide put for up to 56 bits. Walking the set bits of the scan
// mask m from the low end keeps the loop's own dependency chain short.
inline void put_ac_after(const tqc_vlc_tables* t, const int16_t* block, uint64_t m, tqc_bit_writer* w, uint64_t value, uint32_t n) {
    uint32_t previous = 0;
    if (m) {
        // DC (at most 22 bits with its prefix) and one AC code (at most 24) fit together.
        const uint32_t p = static_cast<uint32_t>(std::countr_zero(m)) + 1;
        m &= m - 1;
        const uint32_t e = t->ac_code[tqc_ac_index(p - 1, block[p])];
        previous = p;
        value |= uint64_t(e >> 8) << n;
        n += e & 0xFF;
    }
    tqc_bit_writer_put_wide(w, value, n);
    while (m) {
        const uint32_t p1 = static_cast<uint32_t>(std::countr_zero(m)) + 1;
        m &= m - 1;
        const uint32_t e1 = t->ac_code[tqc_ac_index(p1 - previous - 1, block[p1])];
        previous = p1;
        value = e1 >> 8;
        n = e1 & 0xFF;
        if (!m) {
            tqc_bit_writer_put_wide(w, value | (uint64_t(end_of_block) << n), n + 4);
            return;
        }
        const uint32_t p2 = static_cast<uint32_t>(std::countr_zero(m)) + 1;
        m &= m - 1;
        const uint32_t e2 = t->ac_code[tqc_ac_index(p2 - previous - 1, block[p2])];
        previous = p2;
        value |= uint64_t(e2 >> 8) << n;
        n += e2 & 0xFF;
        tqc_bit_writer_put_wide(w, value, n);
    }
    tqc_bit_writer_put(w, end_of_block, 4);
}

inline void put_ac(const tqc_vlc_tables* t, const int16_t* block, uint64_t mask, tqc_bit_writer* w) { put_ac_after(t, block, scan_mask(mask), w, 0, 0); }

// Block in full after an optional prefix (merged into the DC put).
inline void put_block(tqc_macroblock_state* s, const tqc_vlc_tables* t, const uint64_t* scan, uint32_t index, tqc_bit_writer* w, uint32_t prefix,
                      uint32_t prefix_bits) {
    const int16_t* block = s->blocks[index];
    const uint32_t i = tqc_dc_index(block[0]);
    const bool luma = luma_table(index);
    const uint32_t code = luma ? t->dc_luma_code[i] : t->dc_chroma_code[i];
    const uint32_t length = luma ? t->dc_luma_length[i] : t->dc_chroma_length[i];
    put_ac_after(t, block, scan[index], w, (uint64_t(code) << prefix_bits) | prefix, length + prefix_bits);
}

// Block under skip-block coding with prefixes.
inline void put_prefixed(tqc_macroblock_state* s, const tqc_vlc_tables* t, const uint64_t* scan, uint32_t index, tqc_bit_writer* w) {
    switch (s->kinds[index]) {
        case tqc_block_empty: tqc_bit_writer_put(w, 1, 2); break;  // 10
        case tqc_block_dc_only: put_dc(t, s->blocks[index][0], luma_table(index), w, 3, 2); break;  // 11
        default: put_block(s, t, scan, index, w, 0, 1);  // 0
    }
}


inline void write_skip_run(tqc_macroblock_state* s, tqc_bit_writer* w) {
    uint32_t n = s->skipped;
    for (; n >= tqc_skip_run_escape; n -= tqc_skip_run_escape) tqc_bit_writer_put(w, 0, tqc_skip_run_escape_bits);
    tqc_bit_writer_put(w, skip_codes[n].bits, skip_codes[n].length);
    s->skipped = 0;
}

// The writers work on a local copy of the bit writer: stores into the buffer then cannot alias
// its fields, which stay in registers. ScanMasks fills the scan masks of the mode's blocks.
template <void (*ScanMasks)(const tqc_macroblock_state*, const tqc_block_order&, uint64_t*)>
inline void write_plain(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* writer) {
    tqc_bit_writer w = *writer;
    const tqc_block_order& order = tqc_block_order_of(mode);
    alignas(32) uint64_t scan[16];
    ScanMasks(s, order, scan);
    for (uint32_t i = 0; i < order.count; ++i) put_block(s, t, scan, order.index[i], &w, 0, 0);
    *writer = w;
}

template <void (*ScanMasks)(const tqc_macroblock_state*, const tqc_block_order&, uint64_t*)>
inline void write_skip(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* writer) {
    const tqc_block_order& order = tqc_block_order_of(mode);
    int32_t sum = 0;
    uint32_t coded = 0;
    for (uint32_t i = 0; i < order.count; ++i) {
        const uint32_t b = order.index[i];
        switch (s->kinds[b]) {
            case tqc_block_empty: sum += (component(b) == 1 || component(b) == 2) ? 4 : 5; break;
            case tqc_block_dc_only: sum += 2, ++coded; break;
            default: sum -= 1, ++coded;
        }
    }
    s->savings = static_cast<int8_t>(sum);
    if (coded == 0) {
        ++s->skipped;
        return;
    }
    alignas(32) uint64_t scan[16];
    ScanMasks(s, order, scan);
    tqc_bit_writer local = *writer;
    tqc_bit_writer* w = &local;
    write_skip_run(s, w);
    const bool full = s->savings < 0;
    tqc_bit_writer_put(w, full ? 1 : 0, 1);
    const uint32_t colour = colour_blocks(mode);
    for (uint32_t i = 0; i < colour; ++i) {
        if (full)
            put_block(s, t, scan, order.index[i], w, 0, 0);
        else
            put_prefixed(s, t, scan, order.index[i], w);
    }
    if (has_alpha(mode)) {
        bool empty = true;
        for (uint32_t i = colour; i < order.count; ++i) empty &= s->kinds[order.index[i]] == tqc_block_empty;
        tqc_bit_writer_put(w, empty ? 1 : 0, 1);
        if (!empty)
            for (uint32_t i = colour; i < order.count; ++i) {
                if (full)
                    put_block(s, t, scan, order.index[i], w, 0, 0);
                else
                    put_prefixed(s, t, scan, order.index[i], w);
            }
    }
    *writer = local;
}

}  // namespace
}  // namespace tqc_writer_detail
