#pragma once
// Kernels that rearrange decoded pictures into the delivery layouts without a
// colour matrix: 16-bit P216 to UYVY and 16-bit planes to 8 bits (high bytes),
// 10-bit planar 4:2:0 (value in the low 10 bits of each word) and P010 (value
// in the high bits) to UYVY, NV12 and P216, 8-bit planar 4:2:2 to UYVY, and
// I420 to packed Y, Cb, Cr, 255.
//
// Conventions as in repack_kernels.h: bytes in, bytes out, 16-bit samples are
// little-endian words; sources first, then destinations, then width and
// height. 4:2:0 sources follow the rule of picture_walk.h (the last row of an
// odd height takes the last chroma row, a height of 1 converts nothing, NV12
// outputs get height / 2 chroma rows). Narrowing drops low bits, never rounds
// or clamps: a 10-bit word gives (word >> 2) & 255 (values above 1023 wrap), a
// P010 or P216 word its high byte. Nothing is checked: the caller provides the
// planes.
#include <cstdint>

namespace vyn::convert {

using p216_to_uyvy_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* cbcr, int32_t cbcr_stride,
                                 uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
using plane_u16_to_u8_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                    int32_t width, int32_t height);
using planar_to_packed_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride,
                                     const uint8_t* v, int32_t v_stride, uint8_t* dst, int32_t dst_stride,
                                     int32_t width, int32_t height);
// NV12 outputs: luma plane, chroma plane, one stride for both.
using planar_to_nv12_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride,
                                   const uint8_t* v, int32_t v_stride, uint8_t* dst_y, uint8_t* dst_uv,
                                   int32_t dst_stride, int32_t width, int32_t height);
using planar_to_p216_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride,
                                   const uint8_t* v, int32_t v_stride, uint8_t* dst_y, int32_t dst_y_stride,
                                   uint8_t* dst_cbcr, int32_t dst_cbcr_stride, int32_t width, int32_t height);
using semi_planar_to_packed_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride,
                                          uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
using semi_planar_to_nv12_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride,
                                        uint8_t* dst_y, uint8_t* dst_uv, int32_t dst_stride, int32_t width,
                                        int32_t height);
using semi_planar_to_p216_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride,
                                        uint8_t* dst_y, int32_t dst_y_stride, uint8_t* dst_cbcr,
                                        int32_t dst_cbcr_stride, int32_t width, int32_t height);

struct delivery_repack_kernels {
    p216_to_uyvy_fn p216_to_uyvy;
    plane_u16_to_u8_fn plane_u16_to_u8;
    planar_to_packed_fn yuv420p10_to_uyvy;
    planar_to_nv12_fn yuv420p10_to_nv12;
    planar_to_p216_fn yuv420p10_to_p216;
    semi_planar_to_packed_fn p010_to_uyvy;
    semi_planar_to_nv12_fn p010_to_nv12;
    semi_planar_to_p216_fn p010_to_p216;
    planar_to_packed_fn yuv422p_to_uyvy;
    planar_to_packed_fn i420_to_yuva444;
};

delivery_repack_kernels make_delivery_repack_kernels(uint32_t mask);
const delivery_repack_kernels& active_delivery_repack_kernels();

delivery_repack_kernels delivery_repack_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
delivery_repack_kernels delivery_repack_kernels_sse41();
delivery_repack_kernels delivery_repack_kernels_avx2();
delivery_repack_kernels delivery_repack_kernels_avx512();
#endif

// Pixel x: byte 2x = high byte of chroma word x, byte 2x + 1 = high byte of
// luma word x; width pixels a row (an odd width's last pixel takes its Cb).
// Where the destination overlaps a source, each run goes pixel by pixel in
// increasing order, the chroma byte before the luma byte.
void p216_to_uyvy(const uint8_t* y, int32_t y_stride, const uint8_t* cbcr, int32_t cbcr_stride, uint8_t* dst,
                  int32_t dst_stride, int32_t width, int32_t height);
// Byte x = high byte of word x; in increasing order where the planes overlap.
void plane_u16_to_u8(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                     int32_t height);
// Pairs: chroma row r / 2 repeated on both rows of its pair, narrowed.
void yuv420p10_to_uyvy(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                       int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
// Pairs: 2 x (width / 2) luma bytes a row, chroma row k from source row k.
void yuv420p10_to_nv12(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                       int32_t v_stride, uint8_t* dst_y, uint8_t* dst_uv, int32_t dst_stride, int32_t width,
                       int32_t height);
// Pairs: words shifted left by 6 (low 16 bits), chroma rows repeated.
void yuv420p10_to_p216(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                       int32_t v_stride, uint8_t* dst_y, int32_t dst_y_stride, uint8_t* dst_cbcr,
                       int32_t dst_cbcr_stride, int32_t width, int32_t height);
// Pairs: high bytes, chroma rows repeated.
void p010_to_uyvy(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst,
                  int32_t dst_stride, int32_t width, int32_t height);
// High bytes: width luma bytes a row, width chroma bytes (an odd width's last
// is the lone Cb of its last column).
void p010_to_nv12(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst_y,
                  uint8_t* dst_uv, int32_t dst_stride, int32_t width, int32_t height);
// Words copied: width luma words a row, width chroma words on both rows of
// each pair.
void p010_to_p216(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst_y,
                  int32_t dst_y_stride, uint8_t* dst_cbcr, int32_t dst_cbcr_stride, int32_t width, int32_t height);
// Pair i of row r: Cb[r][i], Y[r][2i], Cr[r][i], Y[r][2i + 1].
void yuv422p_to_uyvy(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                     int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
// Pixel x of row r: Y[r][x], Cb, Cr of its 2 x 2 block, 255; pairs only.
void i420_to_yuva444(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                     int32_t v_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);

}  // namespace vyn::convert
