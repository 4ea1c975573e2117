#pragma once
// Reads the AC part of one block: run/level codes up to the end-of-block code,
// each level written at its raster place, returning the mask of block rows that
// received a code. Driven by one lookup on 12 stream bits that decodes up to four
// short codes at once; longer codes take one more lookup on the following bits.
#include <cstdint>

#include "codecs/tavicor/decoder/tqc_cache_reader.h"

namespace vyn::tavicor {

// What one 12-bit window decodes to. Pairs: up to three (run, level) codes that lie
// wholly in the window, each as its scan offset from the current position and its
// level; an unused pair has offset 63, which lands in the sink, and level 0.
struct tqc_ac_window {
    uint8_t used_kind;  // bits used (low nibble), kind (high nibble)
    uint8_t advance;    // scan positions the pairs move on
    uint8_t offset[3];  // a long code: offset[0..1] its second table, offset[2] the extra bits
    int8_t level[3];
};

struct tqc_ac_tables {
    tqc_ac_window window[4096];
    // Scan position -> raster index and row bit. Positions 64 and above land in the
    // block's sink element 64 and flag no row.
    uint8_t raster[256];
    uint8_t row_bit[256];
    // Second tables of the long codes: bits 0-7 length (0 = no code), 8-15 run,
    // 16-31 level.
    uint32_t long_codes[2048];
    uint32_t long_count;
};

enum tqc_ac_kind : uint32_t { ac_pairs = 0, ac_end = 1, ac_escape = 2, ac_long = 3, ac_invalid = 4 };

// Built once per process from the shared code set.
const tqc_ac_tables& tqc_ac_reader_tables();

// Result bit set when the block held a code that is no code (twelve zero bits and
// the like); the block ends there.
inline constexpr uint32_t tqc_ac_damaged = 1u << 31;

// block: 64 coefficients (plus the sink at 64), all zero but the DC. The reader
// refills itself before each lookup. Returns the row mask, with tqc_ac_damaged
// added when the block ended on an invalid code.
inline uint32_t tqc_decode_coefficients(const tqc_ac_tables& t, int16_t* block, tqc_cache_reader& reader) {
    // A local copy stays in registers: the block stores cannot touch it.
    tqc_cache_reader r = reader;
    uint32_t mask = 0;
    uint32_t next = 1;
    bool damaged = false;
    for (;;) {
        tqc_reader_ensure(r, 35);
        const tqc_ac_window& e = t.window[r.cache & 4095];
        const uint32_t kind = e.used_kind >> 4;
        if (kind <= ac_end) [[likely]] {
            // Three pairs without a branch: unused ones write 0 into the sink.
            for (int i = 0; i < 3; ++i) {
                const uint32_t p = next + e.offset[i];
                block[t.raster[p]] = e.level[i];
                mask |= t.row_bit[p];
            }
            next += e.advance;
            tqc_reader_use(r, e.used_kind & 15u);
            if (kind) break;  // the window ended with the end-of-block code
        } else if (kind == ac_escape) {
            const uint32_t p = next + static_cast<uint32_t>((r.cache >> 6) & 63);
            block[t.raster[p]] = static_cast<int16_t>(static_cast<int32_t>((r.cache >> 12) & 4095) - 2048);
            mask |= t.row_bit[p];
            next = p + 1;
            tqc_reader_use(r, 24);
        } else if (kind == ac_long) {
            const uint32_t extra = e.offset[2];
            const uint32_t code = t.long_codes[(e.offset[0] | uint32_t{e.offset[1]} << 8) +
                                               (static_cast<uint32_t>(r.cache >> 12) & ((1u << extra) - 1))];
            if ((code & 0xFF) == 0) {
                damaged = true;
                break;
            }
            const uint32_t p = next + ((code >> 8) & 0xFF);
            block[t.raster[p]] = static_cast<int16_t>(code >> 16);
            mask |= t.row_bit[p];
            next = p + 1;
            tqc_reader_use(r, code & 0xFF);
        } else {
            damaged = true;
            break;
        }
        // Positions past the block are dropped; keep the index inside the scan table.
        next = next < 64 ? next : 64;
    }
    reader = r;
    return mask | (damaged ? tqc_ac_damaged : 0);
}

}  // namespace vyn::tavicor
