#pragma once
// An alpha byte in video range (16-235) stretched to full range (0-255):
// 234 and above give 255, otherwise (301 a - 5117) >> 8 and 0 below 0. So 17
// and below give 0, 128 gives 130, 233 gives 253; 254 never occurs.
#include <cstdint>

namespace vyn::convert {

inline uint8_t alpha_to_full_range(int32_t a) {
    if (a >= 234) return 255;
    const int32_t t = 301 * a - 5117;
    return t < 0 ? uint8_t(0) : uint8_t(t >> 8);
}

}  // namespace vyn::convert
