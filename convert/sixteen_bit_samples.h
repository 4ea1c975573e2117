#pragma once
// Little-endian 16-bit samples of byte planes, and the premultiplication by a
// 16-bit alpha that composites PA16 colour over black, shared by the PA16 and
// yuyv10s kernels.
#include <cstdint>

namespace vyn::convert {

inline uint32_t sample16(const uint8_t* p, int64_t i) { return uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8; }
inline void put_sample16(uint8_t* p, int64_t i, uint32_t v) {
    p[2 * i] = uint8_t(v);
    p[2 * i + 1] = uint8_t(v >> 8);
}

// floor((v - offset) x (a + 1) / 65536) + offset: always within 0..65535.
inline uint32_t premultiply16(uint32_t v, uint32_t a, int64_t offset) {
    const int64_t scaled = ((int64_t(v) - offset) * (int64_t(a) + 1)) >> 16;
    return uint32_t(scaled + offset);
}
inline uint32_t premultiply_luma16(uint32_t y, uint32_t a) { return premultiply16(y, a, 4096); }
inline uint32_t premultiply_chroma16(uint32_t c, uint32_t a) { return premultiply16(c, a, 32768); }

}  // namespace vyn::convert
