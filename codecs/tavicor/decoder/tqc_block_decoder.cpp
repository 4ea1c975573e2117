#include "codecs/tavicor/decoder/tqc_block_decoder.h"

#include <algorithm>
#include <cstring>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/common/tqc_code_tables.h"

namespace vyn::tavicor {
namespace {

// Bits a block needs before its AC part: a DC code (prefix and differential, at
// most 21 bits) and the end-of-block code after it, or a kind prefix and a DC code.
constexpr uint32_t dc_read_bits = 25;

// DC size lookup on 10 stream bits: prefix length in the low nibble, size above.
struct dc_tables {
    uint8_t luma[1024];
    uint8_t chroma[1024];
    dc_tables() {
        fill(luma, tqc_dc_luma_size_codes);
        fill(chroma, tqc_dc_chroma_size_codes);
    }
    static void fill(uint8_t* table, const tqc_codeword* codes) {
        for (uint32_t w = 0; w < 1024; ++w) {
            table[w] = 0;
            for (uint32_t size = 0; size < 12; ++size) {
                const uint32_t bits = tqc_reverse_bits(codes[size].bits, codes[size].length);
                if ((w & ((1u << codes[size].length) - 1)) == bits) {
                    table[w] = static_cast<uint8_t>(codes[size].length | (size << 4));
                    break;
                }
            }
        }
    }
};
const dc_tables dc;

enum component : int { comp_y = 0, comp_cb = 1, comp_cr = 2, comp_alpha = 3 };
inline int component_of(int slot) {
    return slot < slot_cb0 ? comp_y : slot >= slot_a0 ? comp_alpha : (slot & 1) ? comp_cr : comp_cb;
}
inline int colour_blocks(uint32_t digit) { return digit == 0 ? 6 : (digit == 4 || digit == 9) ? 12 : 8; }
inline bool has_alpha(uint32_t digit) { return digit == 7 || digit == 9; }

inline int16_t dc_of(const tqc_slice_state& s, int comp) {
    const uint16_t p = s.dc_predictor[comp];
    return static_cast<int16_t>(s.dc_mode ? static_cast<uint16_t>(p * 8u) : p);
}
inline int clamp_dc(int16_t v) { return std::clamp<int>(v, 0, 2047); }

// 128 bytes of zeros in wide stores (a plain memset of this size may become a slow string store).
inline void clear_block(int16_t* block) {
    typedef int16_t lanes __attribute__((vector_size(16)));
    lanes* p = reinterpret_cast<lanes*>(block);
    const lanes z{};
    p[0] = z, p[1] = z, p[2] = z, p[3] = z, p[4] = z, p[5] = z, p[6] = z, p[7] = z;
}

inline void read_dc(tqc_cache_reader& r, tqc_slice_state& s, int comp) {
    const uint8_t e = (comp == comp_cb || comp == comp_cr ? dc.chroma : dc.luma)[r.cache & 1023];
    const uint32_t n = e & 15, size = e >> 4;
    // Without a branch: the sign of a differential is as random as the picture.
    const uint32_t mask = (1u << size) - 1, half = (1u << size) >> 1;
    const uint32_t v = static_cast<uint32_t>(r.cache >> n) & mask;
    const uint32_t positive = (v & half) != 0;
    const int32_t diff = static_cast<int32_t>(v) - static_cast<int32_t>(mask & (positive - 1));
    tqc_reader_use(r, n + size);
    s.dc_predictor[comp] = static_cast<uint16_t>(s.dc_predictor[comp] - static_cast<uint16_t>(diff));
}

// A block coded in full: DC, AC codes, end of block. Without a kind prefix a
// block whose AC part is the end-of-block code alone takes the fill.
[[gnu::always_inline]] inline void block_full(tqc_block_decoder& d, tqc_slice_state& s, tqc_cache_reader& r, int slot,
                                              bool prefixed) {
    const int comp = component_of(slot);
    tqc_reader_need(r, dc_read_bits);
    read_dc(r, s, comp);
    const int16_t v = dc_of(s, comp);
    int16_t* block = s.blocks + slot * tqc_block_stride;
    if (!prefixed && (r.cache & 15) == 6) {
        tqc_reader_use(r, 4);
        d.fill_dc(block, clamp_dc(v));
        return;
    }
    clear_block(block);
    block[0] = v;
    // The AC reader refills before each of its lookups.
    const uint32_t mask = tqc_decode_coefficients(*d.ac, block, r);
    if (mask & tqc_ac_damaged) s.damaged = true;
    d.coded[d.coded_count] = block;
    d.masks[d.coded_count] = mask & 0xFF;
    ++d.coded_count;
}

[[gnu::always_inline]] inline void block_with_prefix(tqc_block_decoder& d, tqc_slice_state& s, tqc_cache_reader& r,
                                                     int slot) {
    tqc_reader_need(r, dc_read_bits);
    if (!(r.cache & 1)) {
        tqc_reader_use(r, 1);
        block_full(d, s, r, slot, true);
        return;
    }
    const int comp = component_of(slot);
    const bool dc_only = r.cache & 2;
    tqc_reader_use(r, 2);
    if (dc_only) read_dc(r, s, comp);
    d.fill_dc(s.blocks + slot * tqc_block_stride, clamp_dc(dc_of(s, comp)));
}

inline void fill_at_predictor(tqc_block_decoder& d, tqc_slice_state& s, int first, int end) {
    for (int slot = first; slot < end; ++slot)
        d.fill_dc(s.blocks + slot * tqc_block_stride, clamp_dc(dc_of(s, component_of(slot))));
}

void store_macroblock(tqc_block_decoder& d, tqc_slice_state& s) {
    if (d.coded_count) {
        d.idct(d.coded_count, d.coded, d.masks, s.weights);
        d.coded_count = 0;
    }
    const int width = std::min<int>(16, s.remaining_width);
    const tqc_store_target t{s.plane[0], s.plane[1], s.plane[2], s.stride[0], s.stride[1], s.stride[2], s.lines, width};
    d.store_colour(s.blocks, t);
    if (s.plane[2]) d.store_alpha(s.blocks, t);
    s.plane[0] += 32;
    if (s.plane[1]) s.plane[1] += 32;
    if (s.plane[2]) s.plane[2] += s.depth == 16 ? 32 : 16;
    s.remaining_width = static_cast<uint16_t>(s.remaining_width - width);
}

void flat_macroblock(tqc_block_decoder& d, tqc_slice_state& s) {
    fill_at_predictor(d, s, 0, colour_blocks(s.digit));
    if (d.alpha_coded) fill_at_predictor(d, s, slot_a0, slot_a0 + 4);
    store_macroblock(d, s);
}

void coded_macroblock(tqc_block_decoder& d, tqc_slice_state& s, bool prefixed) {
    // The reader lives in registers for the whole macroblock.
    tqc_cache_reader r = d.reader;
    const int colour = colour_blocks(s.digit);
    if (prefixed) {
        for (int slot = 0; slot < colour; ++slot) block_with_prefix(d, s, r, slot);
    } else {
        for (int slot = 0; slot < colour; ++slot) block_full(d, s, r, slot, false);
    }
    if (d.alpha_coded) {
        bool empty = false;
        if (s.skip_block) {
            tqc_reader_need(r, 1);
            empty = r.cache & 1;
            tqc_reader_use(r, 1);
        }
        if (empty) {
            fill_at_predictor(d, s, slot_a0, slot_a0 + 4);
        } else {
            for (int slot = slot_a0; slot < slot_a0 + 4; ++slot) {
                if (prefixed) block_with_prefix(d, s, r, slot); else block_full(d, s, r, slot, false);
            }
        }
    }
    d.reader = r;
    store_macroblock(d, s);
}

// Macroblocks skipped before the next coded one; a run longer than the row is
// cut to the row and marks the row damaged.
uint32_t read_skip_run(tqc_cache_reader& r, tqc_slice_state& s, uint32_t left) {
    uint32_t n = 0;
    for (;;) {
        tqc_reader_need(r, 9);  // five zero bits, or k zero bits, a one and k bits (k up to 4)
        if ((r.cache & 31) == 0) {
            tqc_reader_use(r, tqc_skip_run_escape_bits);
            n += tqc_skip_run_escape;
            if (n > left) break;
            continue;
        }
        const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(r.cache));
        const uint32_t x = static_cast<uint32_t>(r.cache >> (k + 1)) & ((1u << k) - 1);
        n += (1u << k) - 1 + x;
        tqc_reader_use(r, 2 * k + 1);
        break;
    }
    if (n > left) {
        s.damaged = true;
        n = left;
    }
    return n;
}

}  // namespace

bool tqc_select_output_routines(tqc_block_decoder& d, const tqc_slice_state& s, const tqc_decode_kernels& k) {
    const bool deep = s.depth == 16;
    d.kernels = &k;
    d.ac = &tqc_ac_reader_tables();
    d.coded_count = 0;
    d.idct = deep ? k.idct_16bit : k.idct_8bit;
    d.fill_dc = deep ? tqc_fill_dc_16bit : tqc_fill_dc_8bit;
    switch (s.digit) {
    case 0: d.store_colour = deep ? k.p216_420 : k.uyvy_420; break;
    case 2: case 4: case 7: case 9: d.store_colour = deep ? k.p216_422 : k.uyvy_422; break;
    default: return false;
    }
    d.alpha_coded = has_alpha(s.digit);
    d.store_alpha = d.alpha_coded ? (deep ? k.alpha16 : k.alpha8) : (deep ? k.opaque16 : k.opaque8);
    return true;
}

void tqc_decode_macroblock_row(tqc_block_decoder& d, tqc_slice_state& s) {
    tqc_cache_reader& r = d.reader;
    tqc_reader_start(r, s.base, s.size, s.bit_position);
    const uint16_t reset = static_cast<uint16_t>(s.dc_mode ? tqc_dc_reset_short : tqc_dc_reset_full);
    for (uint16_t& p : s.dc_predictor) p = reset;
    while (s.remaining_width > 0) {
        if (!s.skip_block) {
            coded_macroblock(d, s, false);
            continue;
        }
        const uint32_t left = (s.remaining_width + 15u) / 16u;
        for (uint32_t n = read_skip_run(r, s, left); n > 0; --n) flat_macroblock(d, s);
        if (s.remaining_width == 0) break;
        tqc_reader_need(r, 1);
        const bool plain = r.cache & 1;
        tqc_reader_use(r, 1);
        coded_macroblock(d, s, !plain);
    }
    const uint64_t end = tqc_reader_bit_position(r);
    if (end > uint64_t{s.size} * 8) s.damaged = true;
    s.bit_position = static_cast<uint32_t>(std::min<uint64_t>(end, uint64_t{s.size} * 8));
}

}  // namespace vyn::tavicor
