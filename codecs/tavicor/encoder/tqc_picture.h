#pragma once
// The encoder's view of one input picture. One field of a frame is addressed by advancing the
// plane pointers one row and doubling the strides.
#include <cstdint>

struct tqc_picture {
    uint32_t width;
    uint32_t height;
    const uint8_t* plane[4];
    uint32_t stride[4];  // bytes
};

// Input codes: the source layout the caller hands to the engine.
inline constexpr uint32_t tqc_input_uyvy = 0;
inline constexpr uint32_t tqc_input_yuy2 = 2;
inline constexpr uint32_t tqc_input_nv12_buffer = 8;
inline constexpr uint32_t tqc_input_p216 = 16;  // PA16 in the alpha mode
inline constexpr uint32_t tqc_input_uyva = 17;
inline constexpr uint32_t tqc_input_nv12 = 257;
inline constexpr uint32_t tqc_input_planar422 = 258;
