#pragma once
// Big-endian fields of handshake messages and the walk over an extension
// list, bounded by the bytes that hold it.
#include <cstddef>
#include <cstdint>

namespace qor_quic::handshake::wire {

inline uint16_t load16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t load24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline void store16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void store24(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}
inline void store16_le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// One extension {u16 type, u16 length, body}: `at` points at its type.
struct extension {
    uint16_t type;
    const uint8_t* at;
    uint16_t body_length;
    const uint8_t* body() const { return at + 4; }
};

// Calls fn(extension) for each extension of [list, list + length); false
// when an extension reaches past the list or fn returns false.
template <class Fn>
bool for_each_extension(const uint8_t* list, size_t length, Fn&& fn) {
    size_t at = 0;
    while (at < length) {
        if (length - at < 4) return false;
        const extension e{load16(list + at), list + at, load16(list + at + 2)};
        if (e.body_length > length - at - 4) return false;
        if (!fn(e)) return false;
        at += 4 + size_t(e.body_length);
    }
    return true;
}

}  // namespace qor_quic::handshake::wire
