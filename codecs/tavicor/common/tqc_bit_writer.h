#pragma once
// Least-significant-bit-first bit writer. Each put stores one unaligned 32-bit word, so a buffer
// needs three spare bytes after its last written byte.
#include <cstdint>
#include <cstring>

// The functions are static: vector files include this too, and a shared copy built with their
// wider instruction set could end up serving the portable callers.
struct tqc_bit_writer {
    uint8_t* base;
    uint64_t accumulator;  // bits of the current, unfinished byte (a full register: no zero extension per put)
    uint32_t bit_count;
};

static inline void tqc_bit_writer_init(tqc_bit_writer* w, uint8_t* buffer) {
    w->base = buffer;
    w->accumulator = 0;
    w->bit_count = 0;
}

static inline void tqc_bit_writer_reset(tqc_bit_writer* w) {
    w->accumulator = 0;
    w->bit_count = 0;
}

// Writes the n low bits of value (value < 2^n); n plus the current bit offset must not exceed 32.
static inline void tqc_bit_writer_put(tqc_bit_writer* w, uint32_t value, uint32_t n) {
    const uint32_t offset = w->bit_count & 7;
    const uint32_t word = (value << offset) | static_cast<uint32_t>(w->accumulator);
    uint8_t* p = w->base + (w->bit_count >> 3);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const uint32_t stored = __builtin_bswap32(word);
#else
    const uint32_t stored = word;
#endif
    std::memcpy(p, &stored, 4);
    w->accumulator = static_cast<uint64_t>(word) >> ((offset + n) & ~7u);
    w->bit_count += n;
}

// Writes up to 56 bits with one unaligned 64-bit store: the buffer then needs seven spare bytes.
static inline void tqc_bit_writer_put_wide(tqc_bit_writer* w, uint64_t value, uint32_t n) {
    const uint32_t offset = w->bit_count & 7;
    const uint64_t word = (value << offset) | w->accumulator;
    uint8_t* p = w->base + (w->bit_count >> 3);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const uint64_t stored = __builtin_bswap64(word);
#else
    const uint64_t stored = word;
#endif
    std::memcpy(p, &stored, 8);
    w->accumulator = word >> ((offset + n) & ~7u);
    w->bit_count += n;
}

static inline void tqc_bit_writer_align(tqc_bit_writer* w) {
    w->bit_count = (w->bit_count + 7) & ~7u;
    w->accumulator = 0;
}

// Moves to a byte-aligned bit position.
static inline void tqc_bit_writer_seek(tqc_bit_writer* w, uint32_t bit_position) {
    w->bit_count = bit_position;
    w->accumulator = 0;
}

static inline uint32_t tqc_bit_writer_bit_count(const tqc_bit_writer* w) { return w->bit_count; }

// The same writer held as a byte pointer and the 0..7 bits of its unfinished byte, for runs of
// wide puts: each put is one unaligned 64-bit store and a branchless advance.
struct tqc_bit_cursor {
    uint8_t* byte;
    uint64_t accumulator;
    uint64_t fill;
};

static inline tqc_bit_cursor tqc_bit_cursor_open(const tqc_bit_writer* w) { return {w->base + (w->bit_count >> 3), w->accumulator, w->bit_count & 7u}; }

static inline void tqc_bit_cursor_close(const tqc_bit_cursor* c, tqc_bit_writer* w) {
    w->bit_count = static_cast<uint32_t>(c->byte - w->base) * 8 + static_cast<uint32_t>(c->fill);
    w->accumulator = c->accumulator;
}

// Writes up to 56 bits (value < 2^n); the buffer needs seven spare bytes.
static inline void tqc_bit_cursor_put(tqc_bit_cursor* c, uint64_t value, uint64_t n) {
    const uint64_t word = (value << c->fill) | c->accumulator;
    const uint64_t end = c->fill + n;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const uint64_t stored = __builtin_bswap64(word);
#else
    const uint64_t stored = word;
#endif
    std::memcpy(c->byte, &stored, 8);
    const uint64_t bytes = end >> 3;
    c->byte += bytes;
    c->accumulator = word >> (bytes * 8);
    c->fill = end & 7;
}
static inline uint32_t tqc_bit_writer_byte_count(const tqc_bit_writer* w) { return (w->bit_count + 7) >> 3; }
