/*
 * Expands the printed code definitions into tables that give a ready-to-write code and its bit
 * count by direct index. build_dc fills both DC pairs and tqc_build_vlc_tables adds the AC
 * entries, either for a caller's own block or for the shared g_tables, which tqc_shared_vlc_tables
 * builds on first use.
 */
#include "codecs/tavicor/common/tqc_code_tables.h"

#include <mutex>

namespace {

void build_dc(const tqc_codeword* sizes, uint32_t* code, uint8_t* length) {
    auto entry = [&](int32_t d, uint32_t index) {
        const uint32_t magnitude = static_cast<uint32_t>(d < 0 ? -d : d);
        // Zero is kept away from __builtin_clz, whose result is undefined for it.
        const uint32_t size = magnitude ? 32 - static_cast<uint32_t>(__builtin_clz(magnitude)) : 0;
        // A negative d is stored as d + 2^size - 1. For d = -5 in luma, size is 3 and extra 2;
        // code 101 below it gives 21 in 6 bits.
        const uint32_t extra = d >= 0 ? static_cast<uint32_t>(d) : static_cast<uint32_t>(d + (1 << size) - 1);
        const tqc_codeword c = sizes[size];
        code[index] = tqc_reverse_bits(c.bits, c.length) | (extra << c.length);
        length[index] = static_cast<uint8_t>(c.length + size);
    };
    for (int32_t d = -2047; d <= 2047; ++d) {
        entry(d, static_cast<uint32_t>(d + 4096));
        // Same values shifted by 4096, so a differential of 4000 finds the entry of -96.
        entry(d, static_cast<uint32_t>(d < 0 ? d + 8192 : d));
    }
    entry(-2047, 2048);
    entry(-2047, 6144);
}

}  // namespace

void tqc_build_vlc_tables(tqc_vlc_tables* t) {
    build_dc(tqc_dc_luma_size_codes, t->dc_luma_code, t->dc_luma_length);
    build_dc(tqc_dc_chroma_size_codes, t->dc_chroma_code, t->dc_chroma_length);

    // Escapes everywhere first, then the pairs that have a codeword.
    for (uint32_t run = 0; run <= tqc_max_run; ++run)
        for (uint32_t i = 0; i < 4096; ++i) {
            const uint32_t code = tqc_reverse_bits(tqc_escape_code.bits, tqc_escape_code.length) | (run << 6) | (i << 12);
            t->ac_code[tqc_ac_index(run, static_cast<int32_t>(i) - 2048)] = (code << 8) | tqc_escape_bits;
        }
    for (const tqc_ac_codeword& c : tqc_ac_codes)
        for (uint32_t negative = 0; negative < 2; ++negative) {
            const uint32_t n = c.code.length + 1u;
            // The sign is appended before reversing, so it is written last: run 1, level -1 turns
            // 0101 into 1010, stored as (10 << 8) | 4.
            const uint32_t code = tqc_reverse_bits((static_cast<uint32_t>(c.code.bits) << 1) | negative, n);
            const int32_t level = negative ? -static_cast<int32_t>(c.level) : c.level;
            t->ac_code[tqc_ac_index(c.run, level)] = (code << 8) | n;
        }
    // Level 0 is never coded: its run-0 entry writes nothing, a pad for lists of codes.
    t->ac_code[tqc_ac_index(0, 0)] = 0;
}

namespace {
tqc_vlc_tables g_tables;
std::once_flag g_tables_once;
}  // namespace

void tqc_vlc_tables_build() { tqc_build_vlc_tables(&g_tables); }

void tqc_tables_once() { std::call_once(g_tables_once, tqc_vlc_tables_build); }

const tqc_vlc_tables& tqc_shared_vlc_tables() {
    tqc_tables_once();
    return g_tables;
}
