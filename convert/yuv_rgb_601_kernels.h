#pragma once
// The BT.601 members of the 8-bit YUV to RGB pairs (I420 and planar 4:2:2 to
// BGRA and RGBA, alpha 255) and the selectors that pick a pair's member by a
// colour-space number: 601 takes the BT.601 member, every other value the
// BT.709 one (yuv_rgb_kernels.h, decoded_rgb_kernels.h), the ten arguments
// passed on unchanged.
//
// Walks as the BT.709 members': pairs of pixels, an odd width's last pixel
// left as it was, nothing written for a luma stride of 0; I420 follows the
// 4:2:0 rule of picture_walk.h, planar 4:2:2 converts every row and is one run
// when its planes lie back to back (even width, Y stride = width, chroma
// strides = width / 2, destination stride = 4 x width).
#include <cstdint>

#include "convert/yuv_rgb_kernels.h"

namespace vyn::convert {

struct yuv_rgb_601_kernels {
    i420_to_rgb_fn i420_to_bgra_601;
    i420_to_rgb_fn i420_to_rgba_601;
    i420_to_rgb_fn yuv422p_to_bgra_601;
    i420_to_rgb_fn yuv422p_to_rgba_601;
};

yuv_rgb_601_kernels make_yuv_rgb_601_kernels(uint32_t mask);
const yuv_rgb_601_kernels& active_yuv_rgb_601_kernels();

yuv_rgb_601_kernels yuv_rgb_601_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
yuv_rgb_601_kernels yuv_rgb_601_kernels_sse41();
yuv_rgb_601_kernels yuv_rgb_601_kernels_avx2();
yuv_rgb_601_kernels yuv_rgb_601_kernels_avx512();
#endif

void i420_to_bgra_601(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                      int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void i420_to_rgba_601(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                      int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void yuv422p_to_bgra_601(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                         int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void yuv422p_to_rgba_601(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                         int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);

void i420_to_bgra(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                  int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height,
                  int32_t color_space);
void i420_to_rgba(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                  int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height,
                  int32_t color_space);
void yuv422p_to_bgra(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                     int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height,
                     int32_t color_space);
void yuv422p_to_rgba(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                     int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height,
                     int32_t color_space);

// The BT.601 BGRA row of planar 4:2:2 (count / 2 pairs): a second entry of
// yuv422p_to_bgra_601_row.
void yuv422p_row_to_rgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t count);

// 1 when the low four bits of all six values (plane pointers and strides) are
// clear, else 0.
inline int32_t is_aligned16_6(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f) {
    return ((a | b | c | d | e | f) & 15u) == 0 ? 1 : 0;
}

}  // namespace vyn::convert
