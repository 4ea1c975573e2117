#pragma once
// Small kernels that set or move 8-bit samples without colour arithmetic: a
// UYVY picture painted black, V210 reduced to UYVY, UYVY swapped to YUY2 and
// NV12 spread to yuva (Y, U, V, 255 a pixel). (16-bit fills are in
// plane_sample_kernels.h.) Arguments as in repack_kernels.h.
#include <cstdint>

namespace vyn::convert {

// 0x80, 0x10 over 2 x width bytes of every row (studio black: chroma 128,
// luma 16); one fill when the rows lie back to back.
void fill_uyvy_black(uint8_t* dst, int32_t stride, int32_t width, int32_t height);
// V210: 16-byte groups of four little-endian words holding three 10-bit
// samples each (bits 0-9, 10-19, 20-29), six pixels in UYVY order a group.
// Each sample becomes its bits 2-9; whole pairs only. When the picture's rows
// lie back to back (height 1, or 6 x source stride = 16 x width and the
// destination stride 2 x width) it is one run of width x height pixels.
void v210_to_uyvy(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                  int32_t height);
// The byte swap of yuy2_to_uyvy, which turns UYVY into YUY2 as well.
void uyvy_to_yuy2(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                  int32_t height);
// Pixel x of row r: Y[r][x], then U, V of chroma pair x / 2 of the row's 4:2:0
// chroma row, then 255. 4:2:0 rule of picture_walk.h.
void nv12_to_yuva(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst,
                  int32_t dst_stride, int32_t width, int32_t height);

}  // namespace vyn::convert
