#pragma once
// UYVY pictures taken apart into planes: to planar R, G, B with the BT.709 or
// BT.601 integer arithmetic of yuv_rgb_arithmetic.h, and without changing a
// value to P216 (8-bit v as the word v x 256), NV16, planar 4:2:2, I420 (the
// chroma of the even rows, ceil(height / 2) chroma rows), `yuva` (Y, U, V, 255
// a pixel), and a colour and an alpha UYVY picture merged into `ya_uv` (Y, A
// pairs and an NV16 chroma plane), the alpha picture's luma optionally
// stretched from video to full range.
//
// Arguments: each source plane (pointer, signed stride), then each
// destination plane, then width and height (and a trailing selector or flag).
// A pair of pixels is the four bytes U, Y0, V, Y1; only whole pairs are
// converted, an odd run's last pixel is written nowhere. A picture of one row,
// or whose strides all equal their packed rows, is one run whose pairs run on
// across row ends (never for I420, nor for planar 4:2:2 with an odd width,
// whose half-width chroma rows could not hold the run's chroma). Where a
// destination overlaps the source, pairs go in increasing order.
#include <cstdint>

namespace vyn::convert {

// The three planes share one stride.
using uyvy_to_rgbp_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* r, uint8_t* g, uint8_t* b,
                                 int32_t dst_stride, int32_t width, int32_t height);
using uyvy_to_two_planes_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst_a, int32_t dst_a_stride,
                                       uint8_t* dst_b, int32_t dst_b_stride, int32_t width, int32_t height);
using uyvy_to_planar_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* y, int32_t y_stride, uint8_t* u,
                                   int32_t u_stride, uint8_t* v, int32_t v_stride, int32_t width, int32_t height);
using uyvy_to_packed_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                   int32_t width, int32_t height);
using uyvy_pair_to_ya_uv_fn = void (*)(const uint8_t* colour, int32_t colour_stride, const uint8_t* alpha,
                                       int32_t alpha_stride, uint8_t* ya, int32_t ya_stride, uint8_t* uv,
                                       int32_t uv_stride, int32_t width, int32_t height);

struct uyvy_unpack_kernels {
    uyvy_to_rgbp_fn uyvy_to_rgbp_709;
    uyvy_to_rgbp_fn uyvy_to_rgbp_601;
    uyvy_to_two_planes_fn uyvy_to_p216;
    uyvy_to_two_planes_fn uyvy_to_nv16;
    uyvy_to_planar_fn uyvy_to_yuv422p;
    uyvy_to_planar_fn uyvy_to_i420;
    uyvy_to_packed_fn uyvy_to_yuva;
    uyvy_pair_to_ya_uv_fn uyvy_pair_to_ya_uv;           // alpha as it is
    uyvy_pair_to_ya_uv_fn uyvy_pair_to_ya_uv_expanded;  // alpha stretched to full range
};

uyvy_unpack_kernels make_uyvy_unpack_kernels(uint32_t mask);
const uyvy_unpack_kernels& active_uyvy_unpack_kernels();

uyvy_unpack_kernels uyvy_unpack_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
uyvy_unpack_kernels uyvy_unpack_kernels_sse41();
uyvy_unpack_kernels uyvy_unpack_kernels_avx2();
uyvy_unpack_kernels uyvy_unpack_kernels_avx512();
#endif

void uyvy_to_rgbp_709(const uint8_t* src, int32_t src_stride, uint8_t* r, uint8_t* g, uint8_t* b, int32_t dst_stride,
                      int32_t width, int32_t height);
void uyvy_to_rgbp_601(const uint8_t* src, int32_t src_stride, uint8_t* r, uint8_t* g, uint8_t* b, int32_t dst_stride,
                      int32_t width, int32_t height);
// colour_space 709 takes the BT.709 member, every other value (601 and 0
// among them) the BT.601 one.
void uyvy_to_rgbp(const uint8_t* src, int32_t src_stride, uint8_t* r, uint8_t* g, uint8_t* b, int32_t dst_stride,
                  int32_t width, int32_t height, int32_t color_space);
// Luma words Y x 256; chroma words Cb x 256, Cr x 256 a pair.
void uyvy_to_p216(const uint8_t* src, int32_t src_stride, uint8_t* y, int32_t y_stride, uint8_t* cbcr,
                  int32_t cbcr_stride, int32_t width, int32_t height);
void uyvy_to_nv16(const uint8_t* src, int32_t src_stride, uint8_t* y, int32_t y_stride, uint8_t* uv,
                  int32_t uv_stride, int32_t width, int32_t height);
void uyvy_to_yuv422p(const uint8_t* src, int32_t src_stride, uint8_t* y, int32_t y_stride, uint8_t* u,
                     int32_t u_stride, uint8_t* v, int32_t v_stride, int32_t width, int32_t height);
void uyvy_to_i420(const uint8_t* src, int32_t src_stride, uint8_t* y, int32_t y_stride, uint8_t* u, int32_t u_stride,
                  uint8_t* v, int32_t v_stride, int32_t width, int32_t height);
void uyvy_to_yuva(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                  int32_t height);
// Luma/alpha pairs Y, f(L) from the colour picture's luma Y and the alpha
// picture's luma L (its chroma is never read); f stretches to full range when
// expand is not 0.
void uyvy_pair_to_ya_uv(const uint8_t* colour, int32_t colour_stride, const uint8_t* alpha, int32_t alpha_stride,
                        uint8_t* ya, int32_t ya_stride, uint8_t* uv, int32_t uv_stride, int32_t width, int32_t height,
                        uint8_t expand);

}  // namespace vyn::convert
