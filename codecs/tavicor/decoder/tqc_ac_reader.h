#pragma once
// Reads the AC part of one block: run/level codes up to the end-of-block code,
// each level written at its raster place, returning the mask of block rows that
// received a code. Driven by one lookup on 12 stream bits that decodes up to four
// short codes at once; longer codes take one more lookup on the following bits.
#include <cstdint>

#include "codecs/tavicor/decoder/tqc_cache_reader.h"

namespace vyn::tavicor {

struct tqc_ac_tables {
    // Entry for a 12-bit window: bits 0-3 bits used, 4-6 kind, 7-13 positions
    // advanced, then four pairs of 12 bits from bit 14 (the pair's scan offset
    // from the current position in 6 bits, its level in 6 signed bits; an unused
    // pair has offset 63, which lands in the sink, and level 0). A long code's
    // entry holds the offset of its second table at 14-29 and its extra bits at 30-32.
    uint64_t window[4096];
    // Scan position -> raster index (low 16 bits) | 1 << (16 + row). Positions
    // 64 and above land in the block's sink element 64 and flag no row.
    uint32_t scan[256];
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

// block: 64 coefficients (plus the sink at 64), all zero but the DC. On entry the
// reader has used fewer than 35 bits of its load. Returns the row mask, with
// tqc_ac_damaged added when the block ended on an invalid code.
inline uint32_t tqc_decode_coefficients(const tqc_ac_tables& t, int16_t* block, tqc_cache_reader& reader) {
    // A local copy stays in registers: the block stores cannot touch it.
    tqc_cache_reader r = reader;
    uint32_t acc = 0;
    uint32_t next = 1;
    bool damaged = false;
    for (;;) {
        tqc_reader_ensure(r, 35);
        const uint64_t e = t.window[r.cache & 4095];
        const uint32_t kind = static_cast<uint32_t>(e >> 4) & 7;
        if (kind <= ac_end) [[likely]] {
            // Three pairs without a branch (unused ones write 0 into the sink); a
            // fourth is rare.
            for (int i = 0; i < 3; ++i) {
                const uint32_t s = t.scan[next + (static_cast<uint32_t>(e >> (14 + 12 * i)) & 63)];
                block[s & 0xFFFF] = static_cast<int16_t>(static_cast<int64_t>(e << (38 - 12 * i)) >> 58);
                acc |= s;
            }
            if ((e >> 50 & 63) != 63) [[unlikely]] {
                const uint32_t s = t.scan[next + (static_cast<uint32_t>(e >> 50) & 63)];
                block[s & 0xFFFF] = static_cast<int16_t>(static_cast<int64_t>(e << 2) >> 58);
                acc |= s;
            }
            next += static_cast<uint32_t>(e >> 7) & 127;
            tqc_reader_use(r, static_cast<uint32_t>(e) & 15);
            if (kind) break;  // the window ended with the end-of-block code
        } else if (kind == ac_escape) {
            const uint32_t p = next + static_cast<uint32_t>((r.cache >> 6) & 63);
            const uint32_t s = t.scan[p];
            block[s & 0xFFFF] = static_cast<int16_t>(static_cast<int32_t>((r.cache >> 12) & 4095) - 2048);
            acc |= s;
            next = p + 1;
            tqc_reader_use(r, 24);
        } else if (kind == ac_long) {
            const uint32_t extra = static_cast<uint32_t>(e >> 30) & 7;
            const uint32_t code =
                t.long_codes[(static_cast<uint32_t>(e >> 14) & 0xFFFF) + ((r.cache >> 12) & ((1u << extra) - 1))];
            if ((code & 0xFF) == 0) {
                damaged = true;
                break;
            }
            const uint32_t p = next + ((code >> 8) & 0xFF);
            const uint32_t s = t.scan[p];
            block[s & 0xFFFF] = static_cast<int16_t>(code >> 16);
            acc |= s;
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
    return (acc >> 16) | (damaged ? tqc_ac_damaged : 0);
}

}  // namespace vyn::tavicor
