#pragma once
// Body of the macroblock-row decoder, compiled portable, for AVX2 and for
// AVX-512 processors; they differ in how a block's AC codes reach the block
// (the Coding argument: raster_coding below, or the AVX-512 build's own) and
// decode the same samples.
//
// Internal linkage throughout: each file that includes this keeps its own copy,
// built with its own flags. Helpers here stay clear of std:: templates, which
// could be emitted as shared copies built with the wider set.
#include <cstddef>
#include <cstdint>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/common/tqc_code_tables.h"
#include "codecs/tavicor/decoder/tqc_ac_reader.h"
#include "codecs/tavicor/decoder/tqc_block_decoder.h"
#include "codecs/tavicor/decoder/tqc_cache_reader.h"
#include "codecs/tavicor/decoder/tqc_macroblock_store.h"

namespace vyn::tavicor {
namespace {

// Bits a block needs before its AC part: a DC code (prefix and differential, at
// most 21 bits) and the end-of-block code after it, or a kind prefix and a DC code.
constexpr uint32_t dc_read_bits = 25;

enum component : int { comp_y = 0, comp_cb = 1, comp_cr = 2, comp_alpha = 3 };
inline int component_of(int slot) {
    return slot < slot_cb0 ? comp_y : slot >= slot_a0 ? comp_alpha : (slot & 1) ? comp_cr : comp_cb;
}
inline int colour_blocks(uint32_t digit) { return digit == 0 ? 6 : (digit == 4 || digit == 9) ? 12 : 8; }

inline int16_t dc_of(const tqc_slice_state& s, int comp) {
    const uint16_t p = s.dc_predictor[comp];
    return static_cast<int16_t>(s.dc_mode ? static_cast<uint16_t>(p * 8u) : p);
}
inline int clamp_dc(int16_t v) { return v < 0 ? 0 : v > 2047 ? 2047 : v; }

inline void read_dc(tqc_cache_reader& r, tqc_slice_state& s, int comp) {
    const uint8_t e = (comp == comp_cb || comp == comp_cr ? tqc_dc_sizes.chroma : tqc_dc_sizes.luma)[r.cache & 1023];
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
template <class Coding>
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
    const uint32_t mask = Coding::read(d, block, v, r);
    if (mask & tqc_ac_damaged) s.damaged = true;
    d.coded[d.coded_count] = block;
    d.masks[d.coded_count] = mask & 0xFF;
    ++d.coded_count;
}

// A block of a macroblock with kind prefixes: coded in full (0), empty (10) or
// DC only (11); the last two take the fill.
template <class Coding>
[[gnu::always_inline]] inline void block(tqc_block_decoder& d, tqc_slice_state& s, tqc_cache_reader& r, int slot,
                                         bool prefixed) {
    if (prefixed) {
        tqc_reader_need(r, dc_read_bits);
        if (r.cache & 1) {
            const int comp = component_of(slot);
            const bool dc_only = r.cache & 2;
            tqc_reader_use(r, 2);
            if (dc_only) read_dc(r, s, comp);
            d.fill_dc(s.blocks + slot * tqc_block_stride, clamp_dc(dc_of(s, comp)));
            return;
        }
        tqc_reader_use(r, 1);
    }
    block_full<Coding>(d, s, r, slot, prefixed);
}

inline void fill_at_predictor(tqc_block_decoder& d, tqc_slice_state& s, int first, int end) {
    for (int slot = first; slot < end; ++slot)
        d.fill_dc(s.blocks + slot * tqc_block_stride, clamp_dc(dc_of(s, component_of(slot))));
}

template <class Coding>
void flat_macroblock(tqc_block_decoder& d, tqc_slice_state& s) {
    fill_at_predictor(d, s, 0, colour_blocks(s.digit));
    if (d.alpha_coded) fill_at_predictor(d, s, slot_a0, slot_a0 + 4);
    store_macroblock<Coding>(d, s);
}

template <class Coding>
void coded_macroblock(tqc_block_decoder& d, tqc_slice_state& s, bool prefixed) {
    // The reader lives in registers for the whole macroblock.
    tqc_cache_reader r = d.reader;
    int slot = 0, end = colour_blocks(s.digit);
    for (;;) {
        // One copy of the block code for every kind of macroblock keeps the hot
        // code small: the empty asm hides that prefixed never changes, which
        // would otherwise make the compiler copy the loop for each value.
        asm("" : "+r"(prefixed));
        block<Coding>(d, s, r, slot, prefixed);
        if (++slot < end) continue;
        if (!d.alpha_coded || slot > slot_a0) break;
        bool empty = false;
        if (s.skip_block) {
            tqc_reader_need(r, 1);
            empty = r.cache & 1;
            tqc_reader_use(r, 1);
        }
        if (empty) {
            fill_at_predictor(d, s, slot_a0, slot_a0 + 4);
            break;
        }
        slot = slot_a0;
        end = slot_a0 + 4;
    }
    d.reader = r;
    store_macroblock<Coding>(d, s);
}

// Macroblocks skipped before the next coded one; a run longer than the row is
// cut to the row and marks the row damaged.
inline uint32_t read_skip_run(tqc_cache_reader& r, tqc_slice_state& s, uint32_t left) {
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

// 128 bytes of zeros in wide stores (a plain memset of this size may become a slow string store).
inline void clear_block(int16_t* block) {
    typedef int16_t lanes __attribute__((vector_size(16)));
    lanes* p = reinterpret_cast<lanes*>(block);
    const lanes z{};
    p[0] = z, p[1] = z, p[2] = z, p[3] = z, p[4] = z, p[5] = z, p[6] = z, p[7] = z;
}

// Levels straight to their raster places.
struct raster_coding {
    [[gnu::always_inline]] static uint32_t read(tqc_block_decoder& d, int16_t* block, int16_t dc, tqc_cache_reader& r) {
        clear_block(block);
        block[0] = dc;
        return tqc_decode_coefficients(*d.ac, block, r);
    }
    static void finish(tqc_block_decoder&) {}
};

template <class Coding>
void decode_macroblock_row(tqc_block_decoder& d, tqc_slice_state& s) {
    tqc_cache_reader& r = d.reader;
    tqc_reader_start(r, s.base, s.size, s.bit_position);
    const uint16_t reset = static_cast<uint16_t>(s.dc_mode ? tqc_dc_reset_short : tqc_dc_reset_full);
    for (uint16_t& p : s.dc_predictor) p = reset;
    while (s.remaining_width > 0) {
        if (!s.skip_block) {
            coded_macroblock<Coding>(d, s, false);
            continue;
        }
        const uint32_t left = (s.remaining_width + 15u) / 16u;
        for (uint32_t n = read_skip_run(r, s, left); n > 0; --n) flat_macroblock<Coding>(d, s);
        if (s.remaining_width == 0) break;
        tqc_reader_need(r, 1);
        const bool plain = r.cache & 1;
        tqc_reader_use(r, 1);
        coded_macroblock<Coding>(d, s, !plain);
    }
    const uint64_t end = tqc_reader_bit_position(r);
    const uint64_t readable = uint64_t{s.size} * 8;
    if (end > readable) s.damaged = true;
    s.bit_position = static_cast<uint32_t>(end < readable ? end : readable);
}

}  // namespace
}  // namespace vyn::tavicor
