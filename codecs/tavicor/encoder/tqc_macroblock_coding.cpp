#include <bit>
#include <cstring>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/encoder/tqc_macroblock.h"

namespace {

constexpr tqc_block_order order_420{6, {0, 1, 2, 3, 4, 8}};
constexpr tqc_block_order order_422{8, {0, 1, 2, 3, 4, 8, 5, 9}};
constexpr tqc_block_order order_444{12, {0, 1, 2, 3, 4, 8, 5, 9, 6, 10, 7, 11}};
constexpr tqc_block_order order_422_alpha{12, {0, 1, 2, 3, 4, 8, 5, 9, 12, 13, 14, 15}};
constexpr tqc_block_order order_444_alpha{16, {0, 1, 2, 3, 4, 8, 5, 9, 6, 10, 7, 11, 12, 13, 14, 15}};

// Component of a block index: 0 Y, 1 Cb, 2 Cr, 3 alpha.
inline uint32_t component(uint32_t index) { return index >> 2; }
inline bool luma_table(uint32_t index) { return component(index) == 0 || component(index) == 3; }
inline bool has_alpha(uint32_t mode) { return mode == tqc_mode_422_alpha || mode == tqc_mode_444_alpha; }
inline uint32_t colour_blocks(uint32_t mode) { return has_alpha(mode) ? tqc_block_order_of(mode).count - 4u : tqc_block_order_of(mode).count; }

constexpr tqc_codeword skip_codes[31] = {
    tqc_skip_run_code(0),  tqc_skip_run_code(1),  tqc_skip_run_code(2),  tqc_skip_run_code(3),  tqc_skip_run_code(4),
    tqc_skip_run_code(5),  tqc_skip_run_code(6),  tqc_skip_run_code(7),  tqc_skip_run_code(8),  tqc_skip_run_code(9),
    tqc_skip_run_code(10), tqc_skip_run_code(11), tqc_skip_run_code(12), tqc_skip_run_code(13), tqc_skip_run_code(14),
    tqc_skip_run_code(15), tqc_skip_run_code(16), tqc_skip_run_code(17), tqc_skip_run_code(18), tqc_skip_run_code(19),
    tqc_skip_run_code(20), tqc_skip_run_code(21), tqc_skip_run_code(22), tqc_skip_run_code(23), tqc_skip_run_code(24),
    tqc_skip_run_code(25), tqc_skip_run_code(26), tqc_skip_run_code(27), tqc_skip_run_code(28), tqc_skip_run_code(29),
    tqc_skip_run_code(30),
};

constexpr uint32_t end_of_block = tqc_reverse_bits(tqc_end_of_block_code.bits, tqc_end_of_block_code.length);

inline void put_dc(const tqc_vlc_tables* t, int16_t dc, bool luma, tqc_bit_writer* w, uint32_t prefix, uint32_t prefix_bits) {
    const uint32_t i = tqc_dc_index(dc);
    const uint32_t code = luma ? t->dc_luma_code[i] : t->dc_chroma_code[i];
    const uint32_t length = luma ? t->dc_luma_length[i] : t->dc_chroma_length[i];
    tqc_bit_writer_put(w, (code << prefix_bits) | prefix, length + prefix_bits);
}

// Bit p - 1 of the result marks scan position p (the AC mask read from its other end).
inline uint64_t reverse_bits(uint64_t v) {
    v = __builtin_bswap64(v);
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    return ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
}

inline void put_ac(const tqc_vlc_tables* t, const int16_t* block, uint64_t mask, tqc_bit_writer* w) {
    // Walking the set bits from the low end keeps the loop's own dependency chain short.
    uint64_t m = reverse_bits(mask);
    uint32_t previous = 0;
    while (m) {
        const uint32_t position = static_cast<uint32_t>(std::countr_zero(m)) + 1;
        m &= m - 1;
        const uint32_t run = position - previous - 1;
        previous = position;
        const uint32_t e = t->ac_code[tqc_ac_index(run, block[position])];
        tqc_bit_writer_put(w, e >> 8, e & 0xFF);
    }
    tqc_bit_writer_put(w, end_of_block, 4);
}

// Block in full after an optional prefix (merged into the DC put).
inline void put_block(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t index, tqc_bit_writer* w, uint32_t prefix, uint32_t prefix_bits) {
    put_dc(t, s->blocks[index][0], luma_table(index), w, prefix, prefix_bits);
    put_ac(t, s->blocks[index], s->ac_masks[index], w);
}

// Block under skip-block coding with prefixes.
inline void put_prefixed(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t index, tqc_bit_writer* w) {
    switch (s->kinds[index]) {
        case tqc_block_empty: tqc_bit_writer_put(w, 1, 2); break;  // 10
        case tqc_block_dc_only: put_dc(t, s->blocks[index][0], luma_table(index), w, 3, 2); break;  // 11
        default: put_block(s, t, index, w, 0, 1);  // 0
    }
}

}  // namespace

const tqc_block_order& tqc_block_order_of(uint32_t mode) {
    switch (mode) {
        case tqc_mode_420: return order_420;
        case tqc_mode_444: return order_444;
        case tqc_mode_422_alpha: return order_422_alpha;
        case tqc_mode_444_alpha: return order_444_alpha;
    }
    return order_422;
}

uint32_t tqc_worst_macroblock_bits(uint32_t mode) {
    // per block: prefix 1, DC 21, 63 escapes, end of block; then skip codes for up to 1024
    // pending macroblocks (34 escapes and a 9-bit code), the flag and the alpha bit
    const uint32_t block = 1 + 21 + 63 * tqc_escape_bits + 4;
    return tqc_block_order_of(mode).count * block + 34 * 5 + 9 + 2;
}

void tqc_macroblock_state_init(tqc_macroblock_state* s, const uint16_t* reciprocals, bool new_framing, bool short_dc, uint32_t flags) {
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    tqc_set_dc_reset(s, short_dc);
    s->reciprocals = reciprocals;
    const tqc_transform_kernels k = tqc_select_transform_kernels(flags);
    s->fdct_quantize = k.fdct_quantize;
    s->zigzag = k.zigzag;
    s->transform = tqc_transform_macroblock;
    s->write = new_framing ? tqc_write_macroblock_skip : tqc_emit_macroblock_a;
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
    for (uint32_t i = 0; i < order.count; ++i) {
        const uint32_t b = order.index[i];
        int16_t* block = s->blocks[b];
        s->fdct_quantize(block, s->reciprocals);
        uint16_t& predictor = s->predictors[component(b)];
        const int16_t d = static_cast<int16_t>(predictor - block[0]);
        predictor = static_cast<uint16_t>(block[0]);
        block[0] = d;
        const uint64_t mask = ~s->zigzag(block) << 1;
        s->ac_masks[b] = mask;
        s->kinds[b] = static_cast<uint8_t>(2 * (d != 0) + (mask != 0));
    }
}

// The writers work on a local copy of the bit writer: stores into the buffer then cannot alias
// its fields, which stay in registers.
void tqc_emit_block_a(const tqc_vlc_tables* t, const int16_t* block, tqc_bit_writer* writer, uint64_t mask, bool luma) {
    tqc_bit_writer w = *writer;
    put_dc(t, block[0], luma, &w, 0, 0);
    put_ac(t, block, mask, &w);
    *writer = w;
}

void tqc_emit_macroblock_a(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* writer) {
    tqc_bit_writer w = *writer;
    const tqc_block_order& order = tqc_block_order_of(mode);
    for (uint32_t i = 0; i < order.count; ++i) put_block(s, t, order.index[i], &w, 0, 0);
    *writer = w;
}

void tqc_write_skip_run(tqc_macroblock_state* s, tqc_bit_writer* w) {
    uint32_t n = s->skipped;
    for (; n >= tqc_skip_run_escape; n -= tqc_skip_run_escape) tqc_bit_writer_put(w, 0, tqc_skip_run_escape_bits);
    tqc_bit_writer_put(w, skip_codes[n].bits, skip_codes[n].length);
    s->skipped = 0;
}

void tqc_write_macroblock_skip(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* writer) {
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
    tqc_bit_writer local = *writer;
    tqc_bit_writer* w = &local;
    tqc_write_skip_run(s, w);
    const bool full = s->savings < 0;
    tqc_bit_writer_put(w, full ? 1 : 0, 1);
    const uint32_t colour = colour_blocks(mode);
    for (uint32_t i = 0; i < colour; ++i) {
        if (full)
            put_block(s, t, order.index[i], w, 0, 0);
        else
            put_prefixed(s, t, order.index[i], w);
    }
    if (has_alpha(mode)) {
        bool empty = true;
        for (uint32_t i = colour; i < order.count; ++i) empty &= s->kinds[order.index[i]] == tqc_block_empty;
        tqc_bit_writer_put(w, empty ? 1 : 0, 1);
        if (!empty)
            for (uint32_t i = colour; i < order.count; ++i) {
                if (full)
                    put_block(s, t, order.index[i], w, 0, 0);
                else
                    put_prefixed(s, t, order.index[i], w);
            }
    }
    *writer = local;
}
