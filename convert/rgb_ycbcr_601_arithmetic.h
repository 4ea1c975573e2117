#pragma once
// The integer R, G, B to studio-range Y, Cb, Cr arithmetic with the BT.601
// weights (luma in 1/128, chroma in 1/256), beside the BT.709 one of
// rgb_ycbcr_arithmetic.h: truncating shifts, no rounding term, and every
// result already in range (Y 16-235, Cb 15-239, Cr 16-239), so nothing is
// clamped. The matrix types name one set for templates.
#include <cstdint>

#include "convert/rgb_ycbcr_arithmetic.h"

namespace vyn::convert {

inline uint8_t luma_601(int32_t r, int32_t g, int32_t b) { return uint8_t((33 * r + 64 * g + 13 * b + 2048) >> 7); }
inline uint8_t cb_601(int32_t r, int32_t g, int32_t b) { return uint8_t((112 * b - 75 * g - 38 * r + 32768) >> 8); }
inline uint8_t cr_601(int32_t r, int32_t g, int32_t b) { return uint8_t((112 * r - 94 * g - 18 * b + 32768) >> 8); }

struct ycbcr_601 {
    static uint8_t y(int32_t r, int32_t g, int32_t b) { return luma_601(r, g, b); }
    static uint8_t cb(int32_t r, int32_t g, int32_t b) { return cb_601(r, g, b); }
    static uint8_t cr(int32_t r, int32_t g, int32_t b) { return cr_601(r, g, b); }
};
struct ycbcr_709 {
    static uint8_t y(int32_t r, int32_t g, int32_t b) { return luma_709(r, g, b); }
    static uint8_t cb(int32_t r, int32_t g, int32_t b) { return cb_709(r, g, b); }
    static uint8_t cr(int32_t r, int32_t g, int32_t b) { return cr_709(r, g, b); }
};

}  // namespace vyn::convert
