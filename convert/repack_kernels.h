#pragma once
// Kernels that rearrange 8-bit YUV samples between layouts without computing
// any value: I420 to NV12 and UYVY, NV12 to UYVY and P216 (8-bit samples
// widened to v x 256), UYVY to NV12 and to an 8-bit plane of its luma, YUY2 to
// UYVY, AYUV (V, U, Y, A) to UYVY with an alpha plane.
//
// Arguments: each source plane (pointer, signed stride), then each destination
// plane, then width and height. Chroma sample i serves pixels 2i and 2i + 1; an
// odd width's last pixel is left as it was unless said otherwise. 4:2:0
// pictures follow the rule of picture_walk.h: a 4:2:0 plane has height / 2
// rows, the last row of an odd height takes the last chroma row, and a height
// of 1 converts nothing. Nothing is checked: the caller provides the planes.
#include <cstdint>

namespace vyn::convert {

using i420_to_nv12_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride,
                                 const uint8_t* v, int32_t v_stride, uint8_t* dst_y, int32_t dst_y_stride,
                                 uint8_t* dst_uv, int32_t dst_uv_stride, int32_t width, int32_t height);
using nv12_to_p216_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride,
                                 uint8_t* dst_y, int32_t dst_y_stride, uint8_t* dst_cbcr, int32_t dst_cbcr_stride,
                                 int32_t width, int32_t height);
using plane_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                          int32_t height);
using planar_420_to_packed_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride,
                                         const uint8_t* v, int32_t v_stride, uint8_t* dst, int32_t dst_stride,
                                         int32_t width, int32_t height);
using nv12_to_packed_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride,
                                   uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
using uyvy_to_nv12_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst_y, int32_t dst_y_stride,
                                 uint8_t* dst_uv, int32_t dst_uv_stride, int32_t width, int32_t height);
using packed_to_uyva_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                   uint8_t* alpha, int32_t alpha_stride, int32_t width, int32_t height,
                                   uint8_t* all_opaque);

struct repack_kernels {
    i420_to_nv12_fn i420_to_nv12;
    nv12_to_p216_fn nv12_to_p216;
    plane_fn plane_u8_to_u16;
    planar_420_to_packed_fn i420_to_uyvy;
    nv12_to_packed_fn nv12_to_uyvy;
    uyvy_to_nv12_fn uyvy_to_nv12;
    plane_fn alpha_plane_from_uyvy;
    plane_fn yuy2_to_uyvy;
    packed_to_uyva_fn ayuv_to_uyva;
};

// The table for the paths allowed by mask (vyn::cpu bits) that this processor
// has; 0 gives the portable table.
repack_kernels make_repack_kernels(uint32_t mask);
const repack_kernels& active_repack_kernels();

repack_kernels repack_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
repack_kernels repack_kernels_sse41();
repack_kernels repack_kernels_avx2();
repack_kernels repack_kernels_avx512();
#endif

// Y copied; UV row k, bytes 2i and 2i + 1 = U[k][i], V[k][i].
void i420_to_nv12(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                  int32_t v_stride, uint8_t* dst_y, int32_t dst_y_stride, uint8_t* dst_uv, int32_t dst_uv_stride,
                  int32_t width, int32_t height);
// Y and the UV bytes widened to 16-bit words; UV row k serves CbCr rows 2k and
// 2k + 1. Each chroma row gives width words (an odd width's last is the lone
// Cb of its last column).
void nv12_to_p216(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst_y,
                  int32_t dst_y_stride, uint8_t* dst_cbcr, int32_t dst_cbcr_stride, int32_t width, int32_t height);
// Each byte v becomes the little-endian word v x 256.
void plane_u8_to_u16(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                     int32_t height);
// Pair i of row r: U[r/2][i], Y[r][2i], V[r/2][i], Y[r][2i + 1].
void i420_to_uyvy(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                  int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void nv12_to_uyvy(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst,
                  int32_t dst_stride, int32_t width, int32_t height);
// Luma of every row; UV row k from the chroma of source row 2k (not averaged).
void uyvy_to_nv12(const uint8_t* src, int32_t src_stride, uint8_t* dst_y, int32_t dst_y_stride, uint8_t* dst_uv,
                  int32_t dst_uv_stride, int32_t width, int32_t height);
// The luma bytes of a UYVY picture as a plane; an odd width's last pixel too.
// In place when dst is src with strides width and 2 x width.
void alpha_plane_from_uyvy(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                           int32_t height);
// Swaps the bytes of every 16-bit unit.
void yuy2_to_uyvy(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                  int32_t height);
// A pair takes U, Y, V of its even pixel and Y of its odd one; alpha bytes
// copied. all_opaque (when not null) gets 1 when every alpha byte written is 255.
void ayuv_to_uyva(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, uint8_t* alpha,
                  int32_t alpha_stride, int32_t width, int32_t height, uint8_t* all_opaque);

}  // namespace vyn::convert
