#pragma once
// Reads the AC part of one block: run/level codes up to the end-of-block code,
// each level written at its raster place, returning the mask of block rows that
// received a code. Driven by one lookup on 12 stream bits that decodes up to four
// short codes at once; longer codes take one more lookup on the following bits.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codecs/tavicor/decoder/tqc_cache_reader.h"

namespace vyn::tavicor {

// What one 12-bit window decodes to. Pairs: up to three (run, level) codes that lie
// wholly in the window, each as its scan offset from the current position and its
// level; an unused pair has offset 63, which lands in the sink, and level 0.
struct tqc_ac_window {
    uint8_t advance;    // scan positions the pairs move on
    uint8_t offset[3];  // a long code: offset[0..1] its second table, offset[2] the extra bits
    int8_t level[3];
};

struct tqc_ac_tables {
    // Per window, the bits used (low nibble) and the kind (high nibble): apart
    // from the rest, so that the chain of lookups, each waiting for the bits the
    // last one used, runs through 4 KB that stay in the first-level cache.
    uint8_t used_kind[4096];
    tqc_ac_window window[4096];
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

// Bits a lookup needs in the cache: the window. An escape needs 24 (prefix, run,
// level), a long code its 13 to 17.
inline constexpr uint32_t tqc_ac_window_bits = 12;
inline constexpr uint32_t tqc_ac_escape_bits = 24;
inline constexpr uint32_t tqc_ac_long_bits = 17;
// A top-up leaves at least 56 valid bits: enough for four windows, which then run
// without checking the cache (a data-driven refill test would mispredict often).
inline constexpr int tqc_ac_windows_per_refill = 4;
static_assert(tqc_ac_windows_per_refill * tqc_ac_window_bits <= 56);
// A window of pairs moves at most 17 positions on; the next position is clamped
// to 64 after each group of windows and each escape or long code, so no position
// looked up lies beyond this one (an unused pair has offset 63).
inline constexpr uint32_t tqc_ac_scan_reach = 64 + tqc_ac_windows_per_refill * 17 + 63;
static_assert(tqc_ac_scan_reach < 256);

// Built once per process from the shared code set.
const tqc_ac_tables& tqc_ac_reader_tables();

// Result bit set when the block held a code that is no code (twelve zero bits and
// the like); the block ends there.
inline constexpr uint32_t tqc_ac_damaged = 1u << 31;

// block: 64 coefficients (plus the sink at 64), all zero but the DC. The reader
// tops up its cache before each group of lookups. Returns the row mask, with
// tqc_ac_damaged added when the block ended on an invalid code.
[[gnu::always_inline]] inline uint32_t tqc_decode_coefficients(const tqc_ac_tables& t, int16_t* block,
                                                               tqc_cache_reader& reader) {
    // A local copy stays in registers: the block stores cannot touch it.
    tqc_cache_reader r = reader;
    uint32_t mask = 0;
    size_t next = 1;  // pointer-wide: indexes without widening
    bool damaged = false;
    // Three pairs without a branch: unused ones write 0 into the sink.
    auto pairs = [&](const tqc_ac_window& e) {
        for (int i = 0; i < 3; ++i) {
            const size_t p = next + e.offset[i];
            block[t.raster[p]] = e.level[i];
            mask |= t.row_bit[p];
        }
        next += e.advance;
    };
    for (;;) {
        tqc_reader_refill(r);
        uint32_t kind = ac_pairs;
        uint32_t w = 0;
#pragma GCC unroll 4
        for (int k = 0; k < tqc_ac_windows_per_refill; ++k) {
            w = static_cast<uint32_t>(r.cache & 4095);
            kind = t.used_kind[w] >> 4;
            if (kind != ac_pairs) break;
            pairs(t.window[w]);
            tqc_reader_use(r, t.used_kind[w]);
        }
        if (kind == ac_pairs) [[likely]] {
            next = std::min<size_t>(next, 64);
            continue;
        }
        if (kind == ac_end) {
            // The window ended with the end-of-block code.
            pairs(t.window[w]);
            tqc_reader_use(r, t.used_kind[w] & 15u);
            break;
        }
        if (kind == ac_escape) {
            tqc_reader_need(r, tqc_ac_escape_bits);
            const size_t p = next + static_cast<size_t>((r.cache >> 6) & 63);
            block[t.raster[p]] = static_cast<int16_t>(static_cast<int32_t>((r.cache >> 12) & 4095) - 2048);
            mask |= t.row_bit[p];
            next = p + 1;
            tqc_reader_use(r, tqc_ac_escape_bits);
        } else if (kind == ac_long) {
            tqc_reader_need(r, tqc_ac_long_bits);
            const tqc_ac_window& e = t.window[w];
            const uint32_t extra = e.offset[2];
            const uint32_t code = t.long_codes[(e.offset[0] | uint32_t{e.offset[1]} << 8) +
                                               (static_cast<uint32_t>(r.cache >> 12) & ((1u << extra) - 1))];
            if ((code & 0xFF) == 0) {
                damaged = true;
                break;
            }
            const size_t p = next + ((code >> 8) & 0xFF);
            block[t.raster[p]] = static_cast<int16_t>(code >> 16);
            mask |= t.row_bit[p];
            next = p + 1;
            tqc_reader_use(r, code & 0xFF);
        } else {
            damaged = true;
            break;
        }
        // Positions past the block are dropped; keep the index inside the scan table.
        next = std::min<size_t>(next, 64);
    }
    reader = r;
    return mask | (damaged ? tqc_ac_damaged : 0);
}

}  // namespace vyn::tavicor
