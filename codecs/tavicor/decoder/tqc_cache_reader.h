#pragma once
// The block decoder's bit reader: a 64-bit cache of the next stream bits (next
// bit in bit 0), loaded eight bytes at a time. Every load is bounded by the
// readable size: bytes at or past it read as zero, so a damaged stream only ever
// sees zero bits beyond its end.
#include <cstdint>
#include <cstring>

namespace vyn::tavicor {

struct tqc_cache_reader {
    uint64_t cache = 0;
    uint32_t byte_position = 0;  // byte at which the cache was loaded
    int32_t consumed = 0;        // bits of that load already used
    const uint8_t* base = nullptr;
    uint32_t size = 0;           // readable bytes from base
};

inline uint64_t tqc_load_bounded(const uint8_t* base, uint32_t size, uint32_t position) {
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

inline void tqc_reader_start(tqc_cache_reader& r, const uint8_t* base, uint32_t size, uint32_t bit_position) {
    r.base = base;
    r.size = size;
    r.byte_position = bit_position >> 3;
    r.consumed = static_cast<int32_t>(bit_position & 7);
    r.cache = tqc_load_bounded(base, size, r.byte_position) >> r.consumed;
}

inline void tqc_reader_refill(tqc_cache_reader& r) {
    r.byte_position += static_cast<uint32_t>(r.consumed) >> 3;
    r.consumed &= 7;
    r.cache = tqc_load_bounded(r.base, r.size, r.byte_position) >> r.consumed;
}

// Refills when fewer than 64 - threshold bits remain.
inline void tqc_reader_ensure(tqc_cache_reader& r, int32_t threshold) {
    if (r.consumed >= threshold) tqc_reader_refill(r);
}

inline void tqc_reader_use(tqc_cache_reader& r, uint32_t n) {
    r.cache >>= n;
    r.consumed += static_cast<int32_t>(n);
}

inline uint64_t tqc_reader_bit_position(const tqc_cache_reader& r) {
    return uint64_t{r.byte_position} * 8 + static_cast<uint64_t>(r.consumed);
}

}  // namespace vyn::tavicor
