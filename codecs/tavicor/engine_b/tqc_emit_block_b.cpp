/*
 * Packs variable-length codes into bytes from the lowest bit up. tqc_compact_put merges a code
 * with the pending bits, stores the word and carries the unfinished byte into the next call.
 * tqc_emit_block_b feeds it the DC difference, one code per non-zero coefficient and the end mark;
 * tqc_compact_finish then steps past a last partial byte.
 */
#include "codecs/tavicor/engine_b/tqc_emit_block_b.h"

#include <bit>
#include <cstring>

#include "codecs/tavicor/common/tqc_code_tables.h"

void tqc_compact_put(tqc_compact_writer* w, uint32_t bits, uint32_t n) {
    // bits must be zero above bit n - 1, or the surplus spills into the next code.
    const uint32_t word = w->pending | (bits << w->offset);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const uint32_t stored = __builtin_bswap32(word);
#else
    const uint32_t stored = word;
#endif
    std::memcpy(w->byte, &stored, 4);
    const uint32_t total = w->offset + n;
    w->byte += total / 8;
    // Widened because total can reach 32, too far for a 32-bit shift.
    w->pending = static_cast<uint32_t>(static_cast<uint64_t>(word) >> (total & ~7u));
    w->offset = total % 8;
}

uint8_t* tqc_compact_finish(tqc_compact_writer* w) {
    if (w->offset) {
        *w->byte++ = static_cast<uint8_t>(w->pending);
        w->pending = 0;
        w->offset = 0;
    }
    return w->byte;
}

void tqc_emit_block_b(tqc_compact_writer* writer, bool luma, const int16_t* block, uint64_t mask) {
    const tqc_vlc_tables& t = tqc_shared_vlc_tables();
    tqc_compact_writer w = *writer;
    const uint32_t i = tqc_dc_index(block[0]);
    if (luma)
        tqc_compact_put(&w, t.dc_luma_code[i], t.dc_luma_length[i]);
    else
        tqc_compact_put(&w, t.dc_chroma_code[i], t.dc_chroma_length[i]);
    uint32_t previous = 0;
    while (mask) {
        const uint32_t position = static_cast<uint32_t>(std::countr_zero(mask)) + 1;
        mask &= mask - 1;
        // The run counts zeros skipped: positions 3 then 6 give 2. An entry holds the code above
        // its 8-bit length.
        const uint32_t e = t.ac_code[tqc_ac_index(position - previous - 1, block[position])];
        previous = position;
        tqc_compact_put(&w, e >> 8, e & 0xFF);
    }
    tqc_compact_put(&w, tqc_reverse_bits(tqc_end_of_block_code.bits, tqc_end_of_block_code.length), tqc_end_of_block_code.length);
    *writer = w;
}
