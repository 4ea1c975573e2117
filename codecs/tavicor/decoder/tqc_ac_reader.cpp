/*
 * Builds the lookup tables the AC reader runs on from the shared code tables. The codes are first
 * turned into one list in stream bit order; every window value is then matched against that list
 * and as many codes as fit are packed into its entry. Windows that start with an escape or an
 * overlong code get a kind that sends the reader down a separate path. The lane tables are derived
 * from the finished windows, so asking for them builds those first.
 */
#include "codecs/tavicor/decoder/tqc_ac_reader.h"

#include <algorithm>
#include <cstdlib>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/common/tqc_code_tables.h"

namespace vyn::tavicor {
namespace {

// A code as stream bits: bit i is the i-th bit read.
struct stream_code {
    uint32_t bits;
    uint32_t length;  // sign bit included for run/level codes
    int run;          // -1 end of block, -2 escape prefix
    int level;
};

struct code_set {
    stream_code codes[tqc_ac_code_count * 2 + 2];
    int count = 0;

    code_set() {
        // Reversal puts the first bit read at bit 0, and the sign goes just above the code; a sign
        // of -1 adds none. Code 0b011 of 3 bits with sign 1 becomes 0b1110 with length 4.
        auto add = [&](tqc_codeword c, int run, int level, int sign) {
            uint32_t bits = tqc_reverse_bits(c.bits, c.length);
            uint32_t length = c.length;
            if (sign >= 0) bits |= static_cast<uint32_t>(sign) << length++;
            codes[count++] = {bits, length, run, level};
        };
        for (const tqc_ac_codeword& c : tqc_ac_codes) {
            // The scan-order output finds a pair's row from its level, never 0.
            if (c.level == 0) std::abort();
            add(c.code, c.run, c.level, 0);
            add(c.code, c.run, -c.level, 1);
        }
        add(tqc_end_of_block_code, -1, 0, -1);
        add(tqc_escape_code, -2, 0, -1);
    }
};

enum class match_kind { found, incomplete, none };

// Matches the code starting at bit 0 of bits, of which avail bits are known.
match_kind match(const code_set& set, uint32_t bits, uint32_t avail, const stream_code** found) {
    bool prefix = false;
    for (int i = 0; i < set.count; ++i) {
        const stream_code& c = set.codes[i];
        if (c.length <= avail) {
            const uint32_t mask = (1u << c.length) - 1;
            if ((bits & mask) == c.bits) {
                *found = &c;
                return match_kind::found;
            }
        } else {
            // Too few bits to decide: a longer code stays possible while the known bits agree, and
            // with avail 0 they always do.
            const uint32_t mask = (1u << avail) - 1;
            if ((bits & mask) == (c.bits & mask)) prefix = true;
        }
    }
    return prefix ? match_kind::incomplete : match_kind::none;
}

tqc_ac_tables* build() {
    static tqc_ac_tables t{};
    const code_set set;
    for (uint32_t p = 0; p < sizeof t.raster; ++p) {
        t.raster[p] = p < 64 ? tqc_zigzag[p] : 64;
        t.row_bit[p] = p < 64 ? static_cast<uint8_t>(1u << (tqc_zigzag[p] / 8)) : 0;
    }

    for (uint32_t w = 0; w < tqc_ac_window_count; ++w) {
        uint32_t used = 0, pairs = 0, kind = ac_pairs, advance = 0;
        tqc_ac_window entry{};
        for (;;) {
            const stream_code* c = nullptr;
            // The shift brings in zeros that are not stream bits, so avail shrinks by the same
            // amount to keep them from completing a code.
            const match_kind m = match(set, w >> used, tqc_ac_window_bits - used, &c);
            // A pair joins the window's entry while its offset and level fit their fields.
            if (m == match_kind::found && c->run >= 0 && advance + static_cast<uint32_t>(c->run) < tqc_ac_max_advance &&
                c->level >= -128 && c->level < 128) {
                // Offsets count from the cursor before the window: runs 0, 2, 1 give offsets 0, 3,
                // 5 and an advance of 6.
                const uint32_t offset = advance + static_cast<uint32_t>(c->run);
                entry.offset[pairs] = static_cast<uint8_t>(offset);
                entry.level[pairs] = static_cast<int8_t>(c->level);
                advance = offset + 1;
                used += c->length;
                // An end of block after a third pair is left to the next lookup.
                if (++pairs == 3) break;
                continue;
            }
            if (m == match_kind::found && c->run == -1) {
                used += c->length;
                kind = ac_end;
                break;
            }
            if (pairs > 0) break;  // the next lookup starts at this code
            if (m == match_kind::found && c->run >= 0) std::abort();  // a lone short pair always fits
            if (m == match_kind::found) {
                // used stays 0, since the reader consumes all 24 bits itself, prefix included.
                kind = ac_escape;
            } else if (m == match_kind::incomplete) {
                // A code longer than the window: a second table on the bits after it.
                uint32_t extra = 0;
                // The longest code sharing these bits sets the index width: 17 bits give extra 4
                // and 16 entries, of which a 15-bit code fills 4.
                for (int i = 0; i < set.count; ++i) {
                    const stream_code& k = set.codes[i];
                    if (k.length > tqc_ac_window_bits && (k.bits & (tqc_ac_window_count - 1)) == w)
                        extra = std::max(extra, k.length - tqc_ac_window_bits);
                }
                const uint32_t offset = t.long_count;
                if (offset + (1u << extra) > sizeof(t.long_codes) / sizeof(t.long_codes[0])) std::abort();
                for (uint32_t x = 0; x < (1u << extra); ++x) {
                    const stream_code* lc = nullptr;
                    uint32_t code = 0;
                    const uint32_t bits = w | (x << tqc_ac_window_bits);
                    // The length includes the window's bits, which the reader has not consumed
                    // yet: length 17, run 5, level -3 pack to 0xFFFD0511. An entry left at 0 makes
                    // the reader report damage.
                    if (match(set, bits, tqc_ac_window_bits + extra, &lc) == match_kind::found && lc->run >= 0)
                        code = lc->length | (static_cast<uint32_t>(lc->run) << 8) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(lc->level))) << 16);
                    t.long_codes[offset + x] = code;
                }
                t.long_count += 1u << extra;
                entry.offset[0] = static_cast<uint8_t>(offset);
                entry.offset[1] = static_cast<uint8_t>(offset >> 8);
                entry.offset[2] = static_cast<uint8_t>(extra);
                kind = ac_long;
            } else {
                kind = ac_invalid;
            }
            break;
        }
        if (kind <= ac_end)
            for (uint32_t i = pairs; i < 3; ++i) entry.offset[i] = 63;
        // The reader's scan table is sized on this bound.
        if (kind <= ac_end && advance > tqc_ac_max_advance) std::abort();
        // Kind 0 leaves just the bit count, so the reader recognises pairs with one compare
        // against 15: pairs using 11 bits store 11, an end window using 4 stores 20.
        t.used_kind[w] = static_cast<uint8_t>(used | kind << 4);
        entry.advance = static_cast<uint8_t>(advance);
        t.window[w] = entry;
    }
    return &t;
}

}  // namespace

const tqc_ac_tables& tqc_ac_reader_tables() {
    static const tqc_ac_tables* tables = build();
    return *tables;
}

const tqc_ac_lane_tables& tqc_ac_reader_lane_tables() {
    static const tqc_ac_lane_tables* lanes = [] {
        static tqc_ac_lane_tables l{};
        const tqc_ac_tables& t = tqc_ac_reader_tables();
        for (uint32_t w = 0; w < tqc_ac_window_count; ++w) {
            if ((t.used_kind[w] >> 4) > ac_end) continue;
            const tqc_ac_window& e = t.window[w];
            tqc_ac_lanes& x = l.window[w];
            x = {0, {e.level[0], e.level[1], e.level[2]}, e.advance};
            // Pairs keep within 32 positions; an unused one (offset 63) has no lane.
            for (int i = 0; i < 3; ++i)
                if (e.offset[i] < 32) x.lanes |= 1u << e.offset[i];
        }
        return &l;
    }();
    return *lanes;
}

}  // namespace vyn::tavicor
