#pragma once
// The integer R, G, B to studio-range Y, Cb, Cr arithmetic of the RGB to UYVY
// conversions (BT.709; luma weights in 1/128, chroma weights in 1/256). Every
// result already lies in its range (Y 16-235, Cb 15-239, Cr 16-239): nothing
// is clamped. A pixel pair takes Cb from its first pixel and Cr from its
// second; nothing is averaged.
#include <cstdint>

namespace vyn::convert {

inline uint8_t luma_709(int32_t r, int32_t g, int32_t b) { return uint8_t((23 * r + 79 * g + 8 * b + 2048) >> 7); }
inline uint8_t cb_709(int32_t r, int32_t g, int32_t b) { return uint8_t((112 * b - 87 * g - 26 * r + 32768) >> 8); }
inline uint8_t cr_709(int32_t r, int32_t g, int32_t b) { return uint8_t((112 * r - 102 * g - 10 * b + 32768) >> 8); }

// The colour weighted by its pixel's alpha (the picture over black), with a
// green luma weight of 80: Y = 16 + floor(SY A / 32768), Cb and Cr =
// 128 + floor(S A / 65536), the floors toward minus infinity.
inline uint8_t luma_over_black(int32_t r, int32_t g, int32_t b, int32_t a) {
    return uint8_t(((((23 * r + 80 * g + 8 * b) * a) >> 8) + 2048) >> 7);
}
inline uint8_t cb_over_black(int32_t r, int32_t g, int32_t b, int32_t a) {
    return uint8_t(((112 * b - 87 * g - 26 * r) * a + (128 << 16)) >> 16);
}
inline uint8_t cr_over_black(int32_t r, int32_t g, int32_t b, int32_t a) {
    return uint8_t(((112 * r - 102 * g - 10 * b) * a + (128 << 16)) >> 16);
}

// The 24-bit BGR conversion's luma (weights in 1/256); its chroma is cb_709/cr_709.
inline uint8_t luma_709_bgr24(int32_t r, int32_t g, int32_t b) { return uint8_t(((16 * b + 157 * g + 47 * r) >> 8) + 16); }

}  // namespace vyn::convert
