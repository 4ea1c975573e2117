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

// Weights of R, G, B for Y (over 128, plus 16 x 128), Cb and Cr (over 256,
// plus 128 x 256), for vector code that forms the same sums.
struct ycbcr_weights {
    int8_t y[3], cb[3], cr[3];
};

struct ycbcr_601 {
    static constexpr ycbcr_weights weights{{33, 64, 13}, {-38, -75, 112}, {112, -94, -18}};
    static uint8_t y(int32_t r, int32_t g, int32_t b) { return luma_601(r, g, b); }
    static uint8_t cb(int32_t r, int32_t g, int32_t b) { return cb_601(r, g, b); }
    static uint8_t cr(int32_t r, int32_t g, int32_t b) { return cr_601(r, g, b); }
};
struct ycbcr_709 {
    static constexpr ycbcr_weights weights{{23, 79, 8}, {-26, -87, 112}, {112, -102, -10}};
    static uint8_t y(int32_t r, int32_t g, int32_t b) { return luma_709(r, g, b); }
    static uint8_t cb(int32_t r, int32_t g, int32_t b) { return cb_709(r, g, b); }
    static uint8_t cr(int32_t r, int32_t g, int32_t b) { return cr_709(r, g, b); }
};

}  // namespace vyn::convert
