#pragma once
// Bodies of the macroblock writers, compiled once portable, once with the bit-manipulation
// instructions of AVX2-class processors and once around an AVX-512 AC coder (the same bytes
// every way).
#include <bit>
#include <cstddef>
#include <cstring>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/encoder/tqc_macroblock.h"

// Internal linkage: each file that includes this keeps its own copy, built with its own flags.
namespace tqc_writer_detail {
namespace {

// Component of a block index: 0 Y, 1 Cb, 2 Cr, 3 alpha.
inline constexpr uint32_t component(uint32_t index) { return index >> 2; }
inline constexpr bool has_alpha(uint32_t mode) { return mode == tqc_mode_422_alpha || mode == tqc_mode_444_alpha; }
inline constexpr uint32_t colour_blocks(uint32_t mode) { return has_alpha(mode) ? tqc_block_order_of(mode).count - 4u : tqc_block_order_of(mode).count; }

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
inline constexpr uint32_t end_of_block_bits = tqc_end_of_block_code.length;

// Bits held back to go out with the next put: an end of block, the skip run, the flags. At most
// 6 at the start of a block, so a block's first put (with a prefix bit, a DC code of up to 21
// bits and an AC code of up to 24) stays within the 56 bits of a cursor put.
struct pending_bits {
    uint64_t value;
    uint64_t n;
};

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

// Index of the lowest set bit of *m != 0, which it clears. The compiler's own count first clears
// its result register, against a false dependency that only old processors have: one more
// instruction for every code.
inline int64_t take_lowest_bit(uint64_t* m) {
#if defined(__x86_64__) && defined(__BMI__)
    uint64_t c;
    asm("tzcnt %1, %0" : "=r"(c) : "r"(*m) : "cc");
#else
    const int64_t c = std::countr_zero(*m);
#endif
    *m &= *m - 1;
    return static_cast<int64_t>(c);
}

// Walks the set bits of a scan mask from the low end (a short dependency chain of its own) and
// looks up each code: bit c marks position c + 1, whose run is c less the previous bit less one.
struct ac_walk {
    const uint32_t* ac;
    const int16_t* level;  // block + 1: level[c] is the coefficient at position c + 1
    uint64_t m;
    int64_t previous = -1;

    uint32_t next() {
        const int64_t c = take_lowest_bit(&m);
        // The empty asm keeps the compiler from regrouping the sum into one that needs a copy of c.
        int64_t i = int64_t(level[c]) * 64 - previous;
        asm("" : "+r"(i));
        const uint32_t e = ac[i + c + (2048 * 64 - 1)];
        previous = c;
        return e;
    }
};

// One or two codes (entries (code << 8) | length). The second code goes in above the first one's
// length byte, both shifted down at once: a shift of 64-bit width reads only the low six bits of
// its count, so the first length needs no masking there (codes are at least three bits, so the
// second code stays clear of that byte), and two lengths add without carry out of the low byte.
inline void join_codes(ac_walk& a, uint64_t* value, uint64_t* n) {
    const uint32_t e1 = a.next();
    if (!a.m) {
        *value = e1 >> 8;
        *n = e1 & 0xFF;
        return;
    }
    const uint32_t e2 = a.next();
    *n = (e1 + e2) & 0xFF;
    *value = (e1 | (uint64_t(e2 & ~0xFFu) << (e1 & 63))) >> 8;
}

// The AC codes and the end of block of a block whose scan mask m is not empty, after `value` (n
// <= 28 bits: what is pending, the prefix and the DC code), which goes out with the first code.
// The codes go in groups of six (three pairs of at most 48 bits each), one put a group unless
// the group is too long for one (long codes, escapes). Returns what is left pending: the end of
// block, or nothing when it went out with the last codes. Inlined so that the cursor stays in
// registers.
[[gnu::always_inline]] inline pending_bits put_ac_codes(const uint32_t* ac, const int16_t* block, uint64_t m, tqc_bit_cursor* w, uint64_t value, uint64_t n) {
    ac_walk a{ac, block + 1, m};
    const uint32_t e0 = a.next();
    value |= uint64_t(e0 >> 8) << n;
    n += e0 & 0xFF;
    for (;;) {
        // (value, n): the first pair of a group, at most 52 bits
        if (!a.m) break;
        uint64_t v, k;
        join_codes(a, &v, &k);
        if (!a.m) {
            if (n + k <= 56) {
                tqc_bit_cursor_put(w, value | (v << n), n + k);
            } else {
                tqc_bit_cursor_put(w, value, n);
                tqc_bit_cursor_put(w, v, k);
            }
            return {end_of_block, end_of_block_bits};
        }
        uint64_t v2, k2;
        join_codes(a, &v2, &k2);
        const uint64_t nk = n + k;
        if (nk + k2 <= 56) {
            tqc_bit_cursor_put(w, value | (v << n) | (v2 << nk), nk + k2);
        } else {
            tqc_bit_cursor_put(w, value, n);
            tqc_bit_cursor_put(w, v, k);
            tqc_bit_cursor_put(w, v2, k2);
        }
        if (!a.m) return {end_of_block, end_of_block_bits};
        join_codes(a, &value, &n);
    }
    tqc_bit_cursor_put(w, value | (uint64_t(end_of_block) << n), n + end_of_block_bits);
    return {0, 0};
}

inline void put_ac(const tqc_vlc_tables* t, const int16_t* block, uint64_t mask, tqc_bit_writer* writer) {
    tqc_bit_cursor w = tqc_bit_cursor_open(writer);
    const pending_bits p = mask ? put_ac_codes(t->ac_code, block, scan_mask(mask), &w, 0, 0) : pending_bits{end_of_block, end_of_block_bits};
    tqc_bit_cursor_put(&w, p.value, p.n);
    tqc_bit_cursor_close(&w, writer);
}

// The scan masks of a mode's blocks, by block index.
using scan_masks_fn = void (*)(const tqc_macroblock_state*, const tqc_block_order&, uint64_t*);

// How a writer finds and puts a block's AC codes: prepare runs once a macroblock, before any
// block is put; put_ac is put_ac_codes for block b. This one walks each scan mask as it goes.
template <scan_masks_fn ScanMasks>
struct mask_walk {
    alignas(32) uint64_t scan[16];

    void prepare(const tqc_macroblock_state* s, const tqc_block_order& order) { ScanMasks(s, order, scan); }
    [[gnu::always_inline]] pending_bits put_ac(const uint32_t* ac, const int16_t* block, uint32_t b, tqc_bit_cursor* w, uint64_t value, uint64_t n) const {
        return put_ac_codes(ac, block, scan[b], w, value, n);
    }
};

// Byte offset from the luma DC tables to the ones of a block (by index): chroma blocks use the
// chroma tables, alpha blocks the luma ones.
inline constexpr uint32_t dc_chroma_offset = offsetof(tqc_vlc_tables, dc_chroma_code) - offsetof(tqc_vlc_tables, dc_luma_code);
static_assert(offsetof(tqc_vlc_tables, dc_chroma_length) - offsetof(tqc_vlc_tables, dc_luma_length) == dc_chroma_offset);
inline constexpr uint32_t dc_table_offset[16] = {0, 0, 0, 0, dc_chroma_offset, dc_chroma_offset, dc_chroma_offset, dc_chroma_offset,
                                                 dc_chroma_offset, dc_chroma_offset, dc_chroma_offset, dc_chroma_offset, 0, 0, 0, 0};

// DC code and length of a block.
inline void dc_code(const tqc_vlc_tables* t, uint32_t index, int16_t dc, uint64_t* code, uint64_t* length) {
    const uint8_t* tables = reinterpret_cast<const uint8_t*>(t) + dc_table_offset[index];
    const uint32_t d = tqc_dc_index(dc);
    uint32_t c;
    std::memcpy(&c, tables + offsetof(tqc_vlc_tables, dc_luma_code) + 4 * d, 4);
    *code = c;
    *length = tables[offsetof(tqc_vlc_tables, dc_luma_length) + d];
}

// Blocks index[0 .. count) in full, or under skip-block coding with their kind prefixes. Each
// block's first put carries what is pending; its end of block stays pending.
template <bool Full, class Path>
inline void put_blocks(tqc_macroblock_state* s, const tqc_vlc_tables* t, const Path& path, const uint8_t* index, uint32_t count, tqc_bit_cursor* cursor,
                       pending_bits* pending) {
    // Local copies: stores through the cursor then cannot alias it.
    tqc_bit_cursor c = *cursor;
    pending_bits p = *pending;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t b = index[i];
        const int16_t* block = s->blocks[b];
        uint64_t value = p.value;
        uint64_t n = p.n;
        uint64_t code, length;
        if constexpr (!Full) {
            const uint32_t kind = s->kinds[b];
            if (kind == tqc_block_empty) {  // 10
                tqc_bit_cursor_put(&c, value | (uint64_t(1) << n), n + 2);
                p = {0, 0};
                continue;
            }
            if (kind == tqc_block_dc_only) {  // 11, then the DC code
                dc_code(t, b, block[0], &code, &length);
                tqc_bit_cursor_put(&c, value | (((code << 2) | 3) << n), n + 2 + length);
                p = {0, 0};
                continue;
            }
            ++n;  // 0
        }
        dc_code(t, b, block[0], &code, &length);
        value |= code << n;
        n += length;
        if (path.scan[b]) {
            p = path.put_ac(t->ac_code, block, b, &c, value, n);
        } else {
            tqc_bit_cursor_put(&c, value, n);
            p = {end_of_block, end_of_block_bits};
        }
    }
    *cursor = c;
    *pending = p;
}

inline void write_skip_run(tqc_macroblock_state* s, tqc_bit_writer* w) {
    uint32_t n = s->skipped;
    for (; n >= tqc_skip_run_escape; n -= tqc_skip_run_escape) tqc_bit_writer_put(w, 0, tqc_skip_run_escape_bits);
    tqc_bit_writer_put(w, skip_codes[n].bits, skip_codes[n].length);
    s->skipped = 0;
}

// The writers work on a local cursor: stores into the buffer then cannot alias its fields,
// which stay in registers. Path (mask_walk or a vector path) finds the AC codes. The mode is a
// template argument so that the block order and the kind weights are constants.
template <class Path, uint32_t Mode>
inline void write_plain_mode(tqc_macroblock_state* s, const tqc_vlc_tables* t, tqc_bit_writer* writer) {
    constexpr const tqc_block_order& order = tqc_block_order_of(Mode);
    Path path;
    path.prepare(s, order);
    tqc_bit_cursor w = tqc_bit_cursor_open(writer);
    pending_bits p{0, 0};
    put_blocks<true>(s, t, path, order.index, order.count, &w, &p);
    tqc_bit_cursor_put(&w, p.value, p.n);
    tqc_bit_cursor_close(&w, writer);
}

// Bits saved by block-kind prefixes: an empty block codes in 2 bits instead of 6 (chroma) or 7
// (luma and alpha, whose DC size-0 code is longer), a DC-only one saves the end of block less its
// prefix, a block with AC pays its prefix bit.
template <uint32_t Mode>
inline int32_t prefix_savings(const uint8_t* kinds, uint32_t* coded) {
    constexpr const tqc_block_order& order = tqc_block_order_of(Mode);
    constexpr int8_t weight[2][4] = {{5, -1, 2, -1}, {4, -1, 2, -1}};  // by kind; luma/alpha, chroma
    int32_t sum = 0;
    uint32_t any = 0;
    for (uint32_t i = 0; i < order.count; ++i) {
        const uint32_t b = order.index[i];
        const bool chroma = component(b) == 1 || component(b) == 2;
        sum += weight[chroma][kinds[b]];
        any |= kinds[b];
    }
    *coded = any;
    return sum;
}

template <class Path, uint32_t Mode>
inline void write_skip_mode(tqc_macroblock_state* s, const tqc_vlc_tables* t, tqc_bit_writer* writer) {
    constexpr const tqc_block_order& order = tqc_block_order_of(Mode);
    constexpr uint32_t colour = colour_blocks(Mode);
    uint32_t coded;
    const int32_t sum = prefix_savings<Mode>(s->kinds, &coded);
    s->savings = static_cast<int8_t>(sum);
    if (coded == 0) {
        ++s->skipped;
        return;
    }
    Path path;
    path.prepare(s, order);
    const bool full = sum < 0;
    pending_bits p;
    if (s->skipped == 0) {
        p = {skip_codes[0].bits | (uint64_t(full) << 1), 2u};  // the run of none, then the flag
    } else {
        write_skip_run(s, writer);
        p = {full, 1};
    }
    tqc_bit_cursor w = tqc_bit_cursor_open(writer);
    // The alpha blocks follow their flag, coded as the colour ones are.
    bool alpha = false;
    if constexpr (has_alpha(Mode))
        for (uint32_t i = colour; i < order.count; ++i) alpha |= s->kinds[order.index[i]] != tqc_block_empty;
    if (full)
        put_blocks<true>(s, t, path, order.index, colour, &w, &p);
    else
        put_blocks<false>(s, t, path, order.index, colour, &w, &p);
    if constexpr (has_alpha(Mode)) {
        p.value |= uint64_t(!alpha) << p.n;
        ++p.n;
        if (alpha) {
            if (full)
                put_blocks<true>(s, t, path, order.index + colour, order.count - colour, &w, &p);
            else
                put_blocks<false>(s, t, path, order.index + colour, order.count - colour, &w, &p);
        }
    }
    tqc_bit_cursor_put(&w, p.value, p.n);
    tqc_bit_cursor_close(&w, writer);
}

template <class Path>
inline void write_plain(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* w) {
    switch (mode) {
        case tqc_mode_420: return write_plain_mode<Path, tqc_mode_420>(s, t, w);
        case tqc_mode_444: return write_plain_mode<Path, tqc_mode_444>(s, t, w);
        case tqc_mode_422_alpha: return write_plain_mode<Path, tqc_mode_422_alpha>(s, t, w);
        case tqc_mode_444_alpha: return write_plain_mode<Path, tqc_mode_444_alpha>(s, t, w);
    }
    write_plain_mode<Path, tqc_mode_422>(s, t, w);
}

template <class Path>
inline void write_skip(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* w) {
    switch (mode) {
        case tqc_mode_420: return write_skip_mode<Path, tqc_mode_420>(s, t, w);
        case tqc_mode_444: return write_skip_mode<Path, tqc_mode_444>(s, t, w);
        case tqc_mode_422_alpha: return write_skip_mode<Path, tqc_mode_422_alpha>(s, t, w);
        case tqc_mode_444_alpha: return write_skip_mode<Path, tqc_mode_444_alpha>(s, t, w);
    }
    write_skip_mode<Path, tqc_mode_422>(s, t, w);
}

}  // namespace
}  // namespace tqc_writer_detail
