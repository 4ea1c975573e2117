#pragma once
// 4-byte RGB pictures to packed 4:4:4 YUV with an alpha byte, BT.601 or BT.709
// studio range (rgb_ycbcr_601_arithmetic.h), every pixel with its own Y, U, V:
// BGRA and RGBA to `yuva` (Y, U, V, the source's alpha), BGRX and RGBX to AYUV
// (V, U, Y, 255; the source's fourth byte is never read).
//
// Arguments: source (pointer, signed stride), destination (pointer, signed
// stride), width (unsigned), height. When 4 x width equals both strides the
// picture is one run of width x height pixels, else height rows of width
// pixels. A pixel is read whole before it is written, so the destination may
// be the source itself with the same stride. The _b drivers and the _row
// kernels (count pixels of one run) write the same bytes as the picture kernels.
#include <cstdint>

namespace vyn::convert {

using rgb_to_yuv444_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                  uint32_t width, int32_t height);
using rgb_yuv444_row_fn = void (*)(const uint8_t* src, uint8_t* dst, uint32_t count);

struct rgb_yuv444_kernels {
    rgb_to_yuv444_fn bgra_to_yuva_601, bgra_to_yuva_709, rgba_to_yuva_601, rgba_to_yuva_709;
    rgb_to_yuv444_fn bgrx_to_ayuv_601, bgrx_to_ayuv_709, rgbx_to_ayuv_601, rgbx_to_ayuv_709;
    rgb_yuv444_row_fn bgra_to_yuva_601_row, bgra_to_yuva_709_row, rgba_to_yuva_601_row, rgba_to_yuva_709_row;
    rgb_yuv444_row_fn bgrx_to_ayuv_601_row, bgrx_to_ayuv_709_row, rgbx_to_ayuv_601_row, rgbx_to_ayuv_709_row;
};

rgb_yuv444_kernels make_rgb_yuv444_kernels(uint32_t mask);
const rgb_yuv444_kernels& active_rgb_yuv444_kernels();

rgb_yuv444_kernels rgb_yuv444_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
rgb_yuv444_kernels rgb_yuv444_kernels_sse41();
rgb_yuv444_kernels rgb_yuv444_kernels_avx2();
rgb_yuv444_kernels rgb_yuv444_kernels_avx512();
#endif

#define VYN_RGB_YUV444_KERNEL(name)                                                                          \
    void name(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, uint32_t width,      \
              int32_t height);                                                                               \
    void name##_b(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, uint32_t width,  \
                  int32_t height);                                                                           \
    void name##_row(const uint8_t* src, uint8_t* dst, uint32_t count);
VYN_RGB_YUV444_KERNEL(bgra_to_yuva_601)
VYN_RGB_YUV444_KERNEL(bgra_to_yuva_709)
VYN_RGB_YUV444_KERNEL(rgba_to_yuva_601)
VYN_RGB_YUV444_KERNEL(rgba_to_yuva_709)
VYN_RGB_YUV444_KERNEL(bgrx_to_ayuv_601)
VYN_RGB_YUV444_KERNEL(bgrx_to_ayuv_709)
VYN_RGB_YUV444_KERNEL(rgbx_to_ayuv_601)
VYN_RGB_YUV444_KERNEL(rgbx_to_ayuv_709)
#undef VYN_RGB_YUV444_KERNEL

}  // namespace vyn::convert
