#pragma once
// 8-bit YUV to 4-byte RGB pixels with the integer arithmetic of
// yuv_rgb_arithmetic.h: I420 to BGRA and RGBA (alpha 255), planar 4:2:2 with
// an alpha plane to BGRA and RGBA (alpha copied), and the rows behind them.
// Conventions as in repack_kernels.h; an odd width's last pixel is left as it
// was, an I420 picture follows the 4:2:0 rule of picture_walk.h.
#include <cstdint>

namespace vyn::convert {

using i420_to_rgb_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride,
                                const uint8_t* v, int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                                int32_t height);
using yuva422p_to_rgb_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride,
                                    const uint8_t* v, int32_t v_stride, const uint8_t* a, int32_t a_stride,
                                    uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
// (Y row, U row, V row, alpha row, destination row, pixels): pairs while two
// pixels remain.
using yuva422p_rgb_row_fn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a,
                                     uint8_t* dst, int32_t count);

struct yuv_rgb_kernels {
    i420_to_rgb_fn i420_to_bgra_709;
    i420_to_rgb_fn i420_to_rgba_709;
    yuva422p_to_rgb_fn yuva422p_to_bgra_709;
    yuva422p_to_rgb_fn yuva422p_to_rgba_709;
    yuva422p_rgb_row_fn yuva422p_to_bgra_709_row;
    yuva422p_rgb_row_fn yuva422p_to_rgba_709_row;
    yuva422p_rgb_row_fn yuva422p_to_bgra_601_row;
};

yuv_rgb_kernels make_yuv_rgb_kernels(uint32_t mask);
const yuv_rgb_kernels& active_yuv_rgb_kernels();

yuv_rgb_kernels yuv_rgb_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
yuv_rgb_kernels yuv_rgb_kernels_sse41();
yuv_rgb_kernels yuv_rgb_kernels_avx2();
yuv_rgb_kernels yuv_rgb_kernels_avx512();
#endif

// BT.709; bytes B, G, R, 255 and R, G, B, 255.
void i420_to_bgra_709(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                      int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void i420_to_rgba_709(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                      int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
// BT.709, the fourth byte the alpha sample. A picture whose planes lie back to
// back (Y and alpha stride = width, chroma strides = Y stride / 2, destination
// stride = 4 x Y stride) is one run.
void yuva422p_to_bgra_709(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                          int32_t v_stride, const uint8_t* a, int32_t a_stride, uint8_t* dst, int32_t dst_stride,
                          int32_t width, int32_t height);
void yuva422p_to_rgba_709(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                          int32_t v_stride, const uint8_t* a, int32_t a_stride, uint8_t* dst, int32_t dst_stride,
                          int32_t width, int32_t height);
void yuva422p_to_bgra_709_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* dst,
                              int32_t count);
void yuva422p_to_rgba_709_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* dst,
                              int32_t count);
void yuva422p_to_bgra_601_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* dst,
                              int32_t count);

}  // namespace vyn::convert
