#pragma once
// The block decoder's bit reader: a 64-bit cache of the next stream bits (next
// bit in bit 0), topped up eight bytes at a time. Every load is bounded by the
// readable size: bytes at or past it read as zero, so a damaged stream only ever
// sees zero bits beyond its end.
//
// A top-up ORs the eight bytes at the load position in above the valid bits and
// moves the load position on by the whole bytes that fitted. Its load address
// depends on the previous top-up only, not on the codes read since, so the load
// starts early and adds little to the chain of dependent reads.
//
// Always inlined: the vector builds of the block decoder include these, and an
// out-of-line copy built there could be the one every caller links to.
#include <cstdint>
#include <cstring>

namespace vyn::tavicor {

struct tqc_cache_reader {
    uint64_t cache = 0;          // bits from `valid` on are zero or the stream's own next bits
    uint32_t load_position = 0;  // byte the next top-up loads
    int32_t valid = 0;           // unused stream bits in the cache, 0..64
    const uint8_t* base = nullptr;
    uint32_t size = 0;           // readable bytes from base
};

[[gnu::always_inline]] inline uint64_t tqc_load_bounded(const uint8_t* base, uint32_t size, uint32_t position) {
    uint64_t v = 0;
    if (uint64_t{position} + 8 <= size) {
        std::memcpy(&v, base + position, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        return v;
    }
    for (uint32_t i = 0; i < 8 && uint64_t{position} + i < size; ++i) v |= uint64_t{base[position + i]} << (8 * i);
    return v;
}

// Leaves at least 56 valid bits (the cache must hold fewer than 64).
[[gnu::always_inline]] inline void tqc_reader_refill(tqc_cache_reader& r) {
    r.cache |= tqc_load_bounded(r.base, r.size, r.load_position) << r.valid;
    r.load_position += static_cast<uint32_t>(63 - r.valid) >> 3;
    r.valid |= 56;
}

[[gnu::always_inline]] inline void tqc_reader_use(tqc_cache_reader& r, uint32_t n) {
    r.cache >>= n;
    r.valid -= static_cast<int32_t>(n);
}

[[gnu::always_inline]] inline void tqc_reader_start(tqc_cache_reader& r, const uint8_t* base, uint32_t size,
                                                    uint32_t bit_position) {
    r.base = base;
    r.size = size;
    r.cache = 0;
    r.valid = 0;
    r.load_position = bit_position >> 3;
    tqc_reader_refill(r);
    tqc_reader_use(r, bit_position & 7);
}

// Whether the cache holds fewer than bits valid bits.
[[gnu::always_inline]] inline bool tqc_reader_short_of(const tqc_cache_reader& r, uint32_t bits) {
    return r.valid < static_cast<int32_t>(bits);
}

// Tops up when the cache holds fewer than bits (1..56) valid bits.
[[gnu::always_inline]] inline void tqc_reader_need(tqc_cache_reader& r, uint32_t bits) {
    if (tqc_reader_short_of(r, bits)) tqc_reader_refill(r);
}

[[gnu::always_inline]] inline uint64_t tqc_reader_bit_position(const tqc_cache_reader& r) {
    return uint64_t{r.load_position} * 8 - static_cast<uint64_t>(r.valid);
}

}  // namespace vyn::tavicor
