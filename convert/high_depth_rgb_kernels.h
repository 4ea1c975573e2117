#pragma once
// 16-bit-word YUV pictures to 4-byte RGB pixels with the integer arithmetic of
// yuv_rgb_arithmetic.h: 10-bit planar 4:2:0 (i010, the value in the low 10
// bits) and 16-bit semi-planar 4:2:0 (p016, the value in the high byte) with
// the 16-bit BT.709 set (blue weight 135), and 16-bit semi-planar 4:2:2 (P216)
// with the BT.2020 set. Alpha 255.
//
// Conventions as in decoded_rgb_kernels.h: a word becomes 8 bits as word >> 2
// (i010, unmasked: a word above 1023 enters the sums as it is and the clamp
// bounds the result) or as its high byte (p016, P216); pairs of pixels, an odd
// width's last pixel left as it was, 4:2:0 sources by the rule of
// picture_walk.h. P216 is converted row by row.
#include <cstdint>

#include "convert/decoded_rgb_kernels.h"

namespace vyn::convert {

struct high_depth_rgb_kernels {
    planar_to_rgb_fn i010_to_bgra_709;
    planar_to_rgb_fn i010_to_rgba_709;
    semi_planar_to_rgb_fn p016_to_bgra_709;
    semi_planar_to_rgb_fn p016_to_rgba_709;
    semi_planar_to_rgb_fn p216_to_rgba_2020;
};

high_depth_rgb_kernels make_high_depth_rgb_kernels(uint32_t mask);
const high_depth_rgb_kernels& active_high_depth_rgb_kernels();

high_depth_rgb_kernels high_depth_rgb_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
high_depth_rgb_kernels high_depth_rgb_kernels_sse41();
high_depth_rgb_kernels high_depth_rgb_kernels_avx2();
high_depth_rgb_kernels high_depth_rgb_kernels_avx512();
#endif

// B, G, R, 255 and R, G, B, 255.
void i010_to_bgra_709(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                      int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void i010_to_rgba_709(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                      int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void p016_to_bgra_709(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst,
                      int32_t dst_stride, int32_t width, int32_t height);
void p016_to_rgba_709(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst,
                      int32_t dst_stride, int32_t width, int32_t height);
// R, G, B, 255; one chroma row per luma row.
void p216_to_rgba_2020(const uint8_t* y, int32_t y_stride, const uint8_t* cbcr, int32_t cbcr_stride, uint8_t* dst,
                       int32_t dst_stride, int32_t width, int32_t height);

}  // namespace vyn::convert
