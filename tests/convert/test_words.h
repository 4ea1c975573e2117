#pragma once
// 16-bit little-endian samples of test planes.
#include <cstdint>

#include "convert/test_planes.h"

namespace vyn::convert::test {

inline uint32_t word(const plane& p, int32_t r, int32_t i) { return p.at(r, 2 * i) | p.at(r, 2 * i + 1) << 8; }
inline void set_word(plane& p, int32_t r, int32_t i, uint32_t v) {
    p.at(r, 2 * i) = uint8_t(v);
    p.at(r, 2 * i + 1) = uint8_t(v >> 8);
}

}  // namespace vyn::convert::test
