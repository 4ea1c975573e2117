#pragma once
// Decoded pictures to 4-byte RGB pixels with the integer arithmetic of
// yuv_rgb_arithmetic.h: 8-bit planar 4:2:2 (BT.709, alpha 255), 8-bit planar
// 4:2:2 with alpha (BT.601, alpha copied) and 10-bit 4:2:0 in 16-bit words,
// planar (value in the low 10 bits) or P010 (value in the high bits), with the
// BT.2020 set (alpha 255).
//
// Conventions as in yuv_rgb_kernels.h: pairs of pixels, an odd width's last
// pixel left as it was, 4:2:0 sources by the rule of picture_walk.h. A 10-bit
// sample becomes 8 bits by dropping its low bits: a planar word gives word >> 2
// (above 1023 it is not masked: the arithmetic gets the larger value and the
// clamp bounds the result), a P010 word its high byte.
#include <cstdint>

#include "convert/yuv_rgb_kernels.h"

namespace vyn::convert {

using planar_to_rgb_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride,
                                  const uint8_t* v, int32_t v_stride, uint8_t* dst, int32_t dst_stride,
                                  int32_t width, int32_t height);
using semi_planar_to_rgb_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride,
                                       uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
// (Y row, Cb row, Cr row, destination row, pixels): pairs while two remain.
using yuv422p_rgb_row_fn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                                    int32_t count);

struct decoded_rgb_kernels {
    planar_to_rgb_fn yuv422p_to_bgra_709;
    planar_to_rgb_fn yuv422p_to_rgba_709;
    yuv422p_rgb_row_fn yuv422p_to_bgra_709_row;
    yuv422p_rgb_row_fn yuv422p_to_rgba_709_row;
    yuv422p_rgb_row_fn yuv422p_to_bgra_601_row;
    yuva422p_to_rgb_fn yuva422p_to_bgra_601;
    yuva422p_to_rgb_fn yuva422p_to_rgba_601;
    planar_to_rgb_fn yuv420p10_to_bgra_2020;
    planar_to_rgb_fn yuv420p10_to_rgba_2020;
    semi_planar_to_rgb_fn p010_to_bgra_2020;
    semi_planar_to_rgb_fn p010_to_rgba_2020;
};

decoded_rgb_kernels make_decoded_rgb_kernels(uint32_t mask);
const decoded_rgb_kernels& active_decoded_rgb_kernels();

decoded_rgb_kernels decoded_rgb_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
decoded_rgb_kernels decoded_rgb_kernels_sse41();
decoded_rgb_kernels decoded_rgb_kernels_avx2();
decoded_rgb_kernels decoded_rgb_kernels_avx512();
#endif

// BT.709, B, G, R, 255 and R, G, B, 255. A picture whose planes lie back to
// back (Y stride = width, chroma strides = Y stride / 2, destination stride =
// 4 x Y stride, even width) is one run.
void yuv422p_to_bgra_709(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                         int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void yuv422p_to_rgba_709(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                         int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void yuv422p_to_bgra_709_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t count);
void yuv422p_to_rgba_709_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t count);
void yuv422p_to_bgra_601_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t count);
// BT.601 members of the planar 4:2:2 with alpha conversions (the BT.709 ones
// are in yuv_rgb_kernels.h), and the selectors: colour_space 601 takes the
// BT.601 member, every other value the BT.709 one.
void yuva422p_to_bgra_601(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                          int32_t v_stride, const uint8_t* a, int32_t a_stride, uint8_t* dst, int32_t dst_stride,
                          int32_t width, int32_t height);
void yuva422p_to_rgba_601(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                          int32_t v_stride, const uint8_t* a, int32_t a_stride, uint8_t* dst, int32_t dst_stride,
                          int32_t width, int32_t height);
void yuva422p_to_bgra(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                      int32_t v_stride, const uint8_t* a, int32_t a_stride, uint8_t* dst, int32_t dst_stride,
                      int32_t width, int32_t height, int32_t colour_space);
void yuva422p_to_rgba(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                      int32_t v_stride, const uint8_t* a, int32_t a_stride, uint8_t* dst, int32_t dst_stride,
                      int32_t width, int32_t height, int32_t colour_space);
// BT.2020 from 10-bit 4:2:0.
void yuv420p10_to_bgra_2020(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                            int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void yuv420p10_to_rgba_2020(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                            int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void p010_to_bgra_2020(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst,
                       int32_t dst_stride, int32_t width, int32_t height);
void p010_to_rgba_2020(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst,
                       int32_t dst_stride, int32_t width, int32_t height);

}  // namespace vyn::convert
