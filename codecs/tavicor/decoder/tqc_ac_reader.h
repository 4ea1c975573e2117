#pragma once
// Reads the AC part of one block: run/level codes up to the end-of-block code,
// each level written at its raster place (or its scan position), returning the
// mask of block rows that received a code. Driven by one lookup on a window of
// stream bits that decodes up to three short codes and an end of block at once;
// longer codes take one more lookup on the following bits.
#include <cstddef>
#include <cstdint>

#include "codecs/tavicor/decoder/tqc_cache_reader.h"

namespace vyn::tavicor {

// Bits a lookup needs in the cache: the window. An escape needs 24 (prefix, run,
// level), a long code up to 17.
inline constexpr uint32_t tqc_ac_window_bits = 13;
inline constexpr uint32_t tqc_ac_window_count = 1u << tqc_ac_window_bits;
inline constexpr uint32_t tqc_ac_escape_bits = 24;
inline constexpr uint32_t tqc_ac_long_bits = 17;

// What one window decodes to. Pairs: up to three (run, level) codes that lie
// wholly in the window, each as its scan offset from the current position and its
// level; an unused pair has offset 63, which lands in the sink, and level 0.
struct tqc_ac_window {
    uint8_t advance;    // scan positions the pairs move on
    uint8_t offset[3];  // a long code: offset[0..1] its second table, offset[2] the extra bits
    int8_t level[3];
    uint8_t unused;  // eight bytes: an entry is one scaled index away
};

struct tqc_ac_tables {
    // Per window, the bits used (low nibble) and the kind (high nibble): apart
    // from the rest, so that the chain of lookups, each waiting for the bits the
    // last one used, runs through a table that stays in the first-level cache.
    uint8_t used_kind[tqc_ac_window_count];
    tqc_ac_window window[tqc_ac_window_count];
    // Scan position -> raster index. Positions 64 and above land in the block's
    // sink element 64. Sized for the furthest position the reader can reach
    // between two clamps of its next position (tqc_ac_scan_reach).
    uint8_t raster[256];
    // Scan position -> row bit (0 from position 64 on).
    uint8_t row_bit[256];
    // Second tables of the long codes: bits 0-7 length (0 = no code), 8-15 run,
    // 16-31 level.
    uint32_t long_codes[2048];
    uint32_t long_count;
};

enum tqc_ac_kind : uint32_t { ac_pairs = 0, ac_end = 1, ac_escape = 2, ac_long = 3, ac_invalid = 4 };
static_assert(tqc_ac_window_bits <= 15);  // bits used fit their nibble

// A top-up leaves at least 56 valid bits: enough for four windows, which then run
// without checking the cache (a data-driven refill test would mispredict often).
inline constexpr int tqc_ac_windows_per_refill = 4;
static_assert(tqc_ac_windows_per_refill * tqc_ac_window_bits <= 56);
// A window of pairs moves at most this many positions on (the table build keeps
// to it); the next position is clamped to 64 after each group of windows and
// each escape or long code, so no position looked up lies beyond the reach (an
// unused pair has offset 63).
inline constexpr uint32_t tqc_ac_max_advance = 32;
inline constexpr uint32_t tqc_ac_scan_reach = 64 + tqc_ac_windows_per_refill * tqc_ac_max_advance + 63;
static_assert(tqc_ac_scan_reach < 256);

// Built once per process from the shared code set.
const tqc_ac_tables& tqc_ac_reader_tables();

// The same windows for a vector unit that expands a window's levels into the 32
// positions from the cursor and puts them with one store.
struct tqc_ac_lanes {
    uint32_t lanes;  // bit i: the next level goes to offset i (pairs and end-of-block windows)
    int8_t level[3];
    uint8_t advance;
};
struct tqc_ac_lane_tables {
    tqc_ac_lanes window[tqc_ac_window_count];
};
const tqc_ac_lane_tables& tqc_ac_reader_lane_tables();

// Result bit set when the block held a code that is no code (twelve zero bits and
// the like); the block ends there.
inline constexpr uint32_t tqc_ac_damaged = 1u << 31;

// Where the reader puts a block's codes: at a cursor that starts at scan position
// 1, a pair at an offset from it, a lone code (escape or long) after a run. Both
// outputs keep their positions within tqc_ac_scan_reach.
//
// In raster order: each level at its raster place in the block (positions 64 and
// above in its sink), with the rows that received a code.
struct tqc_ac_to_raster {
    int16_t* block;
    const tqc_ac_tables& t;
    size_t next = 1;  // pointer-wide: indexes without widening
    uint32_t rows = 0;

    [[gnu::always_inline]] void pair(uint32_t offset, int16_t level) {
        const size_t p = next + offset;
        block[t.raster[p]] = level;
        rows |= t.row_bit[p];
    }
    [[gnu::always_inline]] void move(uint32_t n) { next += n; }
    [[gnu::always_inline]] void clamp() { next = next < 64 ? next : 64; }
    [[gnu::always_inline]] void code(uint32_t run, int16_t level) {
        const size_t p = next + run;
        block[t.raster[p]] = level;
        rows |= t.row_bit[p];
        next = p + 1;
    }
};

// In scan order, into tqc_ac_scan_stride values of which positions 0..63 count:
// no table load and no row bit for a pair, whose level is never 0. A lone code's
// row is recorded, since an escape may carry level 0 and still names its row.
inline constexpr int tqc_ac_scan_stride = (tqc_ac_scan_reach + 1 + 31) / 32 * 32;

struct tqc_ac_to_scan {
    int16_t* scan;
    const tqc_ac_tables& t;
    int16_t* at = scan + 1;
    uint32_t rows = 0;

    [[gnu::always_inline]] void pair(uint32_t offset, int16_t level) { at[offset] = level; }
    [[gnu::always_inline]] void move(uint32_t n) { at += n; }
    [[gnu::always_inline]] void clamp() { at = at < scan + 64 ? at : scan + 64; }
    [[gnu::always_inline]] void code(uint32_t run, int16_t level) {
        int16_t* p = at + run;
        *p = level;
        rows |= t.row_bit[p - scan];
        at = p + 1;
    }
};

// A window's pairs into out, and the cursor on: by the output itself if it puts
// whole windows.
template <class Output>
[[gnu::always_inline]] inline void tqc_ac_put_window(const tqc_ac_tables& t, Output& out, uint32_t w) {
    if constexpr (requires { out.window(w); }) {
        out.window(w);
    } else {
        // Three pairs without a branch: unused ones write 0 past the block.
        const tqc_ac_window& e = t.window[w];
        for (int i = 0; i < 3; ++i) out.pair(e.offset[i], e.level[i]);
        out.move(e.advance);
    }
}

// Reads one block's AC codes into out. The reader tops up its cache before each
// group of lookups. Returns the rows out recorded, with tqc_ac_damaged added when
// the block ended on an invalid code.
template <class Output>
[[gnu::always_inline]] inline uint32_t tqc_read_ac(const tqc_ac_tables& t, Output& out, tqc_cache_reader& reader) {
    // A local copy stays in registers: the block stores cannot touch it.
    tqc_cache_reader r = reader;
    bool damaged = false;
    for (;;) {
        tqc_reader_refill(r);
        uint32_t used_kind = 0;  // a window of pairs is its bits used alone
        uint32_t w = 0;
#pragma GCC unroll 4
        for (int k = 0; k < tqc_ac_windows_per_refill; ++k) {
            w = static_cast<uint32_t>(r.cache) & (tqc_ac_window_count - 1);
            used_kind = t.used_kind[w];
            if (used_kind > 15) break;
            tqc_ac_put_window(t, out, w);
            tqc_reader_use(r, used_kind);
        }
        const uint32_t kind = used_kind >> 4;
        if (kind == ac_pairs) [[likely]] {
            out.clamp();
            continue;
        }
        if (kind == ac_end) {
            // The window ended with the end-of-block code (the cursor is not used after).
            tqc_ac_put_window(t, out, w);
            tqc_reader_use(r, used_kind & 15u);
            break;
        }
        if (kind == ac_escape) {
            tqc_reader_need(r, tqc_ac_escape_bits);
            out.code(static_cast<uint32_t>(r.cache >> 6) & 63,
                     static_cast<int16_t>(static_cast<int32_t>((r.cache >> 12) & 4095) - 2048));
            tqc_reader_use(r, tqc_ac_escape_bits);
        } else if (kind == ac_long) {
            tqc_reader_need(r, tqc_ac_long_bits);
            const tqc_ac_window& e = t.window[w];
            const uint32_t extra = e.offset[2];
            const uint32_t after = static_cast<uint32_t>(r.cache >> tqc_ac_window_bits) & ((1u << extra) - 1);
            const uint32_t code = t.long_codes[(e.offset[0] | uint32_t{e.offset[1]} << 8) + after];
            if ((code & 0xFF) == 0) {
                damaged = true;
                break;
            }
            out.code((code >> 8) & 0xFF, static_cast<int16_t>(code >> 16));
            tqc_reader_use(r, code & 0xFF);
        } else {
            damaged = true;
            break;
        }
        // Positions past the block are dropped; keep the cursor inside the reach.
        out.clamp();
    }
    reader = r;
    return out.rows | (damaged ? tqc_ac_damaged : 0);
}

// block: 64 coefficients (plus the sink at 64), all zero but the DC. Returns the
// row mask, with tqc_ac_damaged added when the block ended on an invalid code.
[[gnu::always_inline]] inline uint32_t tqc_decode_coefficients(const tqc_ac_tables& t, int16_t* block,
                                                               tqc_cache_reader& reader) {
    tqc_ac_to_raster out{block, t};
    return tqc_read_ac(t, out, reader);
}

}  // namespace vyn::tavicor
