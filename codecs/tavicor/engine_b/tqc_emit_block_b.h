#pragma once
// Engine B's block emitter over a compact bit writer: {current byte, pending bits, bit offset}.
// Each code is one 32-bit store at the current byte, so a buffer needs three spare bytes.
#include <cstdint>

struct tqc_compact_writer {
    uint8_t* byte;
    uint32_t pending;  // bits of the unfinished byte
    uint32_t offset;   // 0..7
};

inline void tqc_compact_writer_init(tqc_compact_writer* w, uint8_t* at) {
    w->byte = at;
    w->pending = 0;
    w->offset = 0;
}

// Writes n bits (n + offset <= 32) from bit 0 of bits.
void tqc_compact_put(tqc_compact_writer* w, uint32_t bits, uint32_t n);

// Zero-pads the unfinished byte; returns the first byte after it.
uint8_t* tqc_compact_finish(tqc_compact_writer* w);

// One block in zigzag order with its DC difference in entry 0; bit p - 1 of mask marks a
// non-zero coefficient at scan position p. Luma and alpha blocks use the luma DC codes.
void tqc_emit_block_b(tqc_compact_writer* w, bool luma, const int16_t* block, uint64_t mask);
