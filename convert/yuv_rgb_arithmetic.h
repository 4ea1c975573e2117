#pragma once
// The integer 8-bit Y, Cb, Cr to R, G, B arithmetic that every integer YUV to
// RGB kernel shares, with its coefficient sets (weights in 1/64):
//   Y' = 74 Y - 1192 (black level 16 out, and 8 more; no rounding term)
//   B = Y' + kB Cb',  G = Y' - (kG1 Cb' + kG2 Cr'),  R = Y' + kR Cr'
// with Cb' = Cb - 128, Cr' = Cr - 128; each sum S gives 0 below 0, 255 from
// 16320 (255 x 64) on, else S >> 6. A chroma pair's terms serve every pixel
// that shares it.
#include <algorithm>
#include <cstdint>

namespace vyn::convert {

struct yuv_rgb_matrix {
    int32_t kb, kg1, kg2, kr;
};
inline constexpr yuv_rgb_matrix bt709{128, 14, 34, 115};
inline constexpr yuv_rgb_matrix bt601{128, 25, 52, 102};
inline constexpr yuv_rgb_matrix bt2020{137, 12, 42, 107};
inline constexpr yuv_rgb_matrix bt709_10bit{135, 14, 34, 115};

inline int32_t luma_term(int32_t y) { return 74 * y - 1192; }
inline uint8_t rgb_channel(int32_t s) { return uint8_t(std::clamp(s >> 6, 0, 255)); }

// The three chroma terms of one (Cb, Cr) pair.
struct chroma_terms {
    int32_t b, g, r;
};
inline chroma_terms make_chroma_terms(const yuv_rgb_matrix& m, int32_t cb, int32_t cr) {
    cb -= 128;
    cr -= 128;
    return {m.kb * cb, m.kg1 * cb + m.kg2 * cr, m.kr * cr};
}

// Channel order of 4-byte output pixels.
enum class rgb_order { bgra, rgba };

// One pixel's four bytes from its luma, its pair's terms and its alpha.
template <rgb_order order>
inline void put_rgb_pixel(uint8_t* d, int32_t y, const chroma_terms& t, uint8_t a) {
    const int32_t l = luma_term(y);
    const uint8_t b = rgb_channel(l + t.b), g = rgb_channel(l - t.g), r = rgb_channel(l + t.r);
    d[0] = order == rgb_order::bgra ? b : r;
    d[1] = g;
    d[2] = order == rgb_order::bgra ? r : b;
    d[3] = a;
}

}  // namespace vyn::convert
