#pragma once
// PA16 pictures (16-bit 4:2:2: a luma plane, a chroma plane of Cb, Cr per
// pixel pair with one chroma row per luma row, and a 16-bit alpha plane; all
// little-endian words, studio range) premultiplied, packed into 10-bit words
// and back, and written as floats.
//
// Arguments: source planes, destination planes (pointer and signed stride
// each), then width and height. Whole pairs only: an odd width's last pixel is
// left as it was; a width below 2 or a height below 1 does nothing.
#include <cstdint>

namespace vyn::convert {

// Colour composited over black: Y' = floor((Y - 4096)(A + 1) / 65536) + 4096
// with the pixel's own alpha; Cb' and Cr' the same about 32768, both with the
// left pixel's alpha. The alpha plane is only read.
void pa16_to_p216(const uint8_t* y, int32_t y_stride, const uint8_t* cbcr, int32_t cbcr_stride, const uint8_t* alpha,
                  int32_t alpha_stride, uint8_t* dst_y, int32_t dst_y_stride, uint8_t* dst_cbcr,
                  int32_t dst_cbcr_stride, int32_t width, int32_t height);
// yca10: one little-endian 32-bit word a pixel, the top 10 bits of its luma in
// bits 0-9, of its chroma sample (Cb on the left pixel of a pair, Cr on the
// right) in bits 10-19, of its alpha in bits 20-29; bits 30-31 written 0 and
// ignored when read. Unpacking gives each 10-bit value t as t << 6.
void pa16_to_yca10(const uint8_t* y, int32_t y_stride, const uint8_t* cbcr, int32_t cbcr_stride, const uint8_t* alpha,
                   int32_t alpha_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void yca10_to_pa16(const uint8_t* src, int32_t src_stride, uint8_t* dst_y, int32_t dst_y_stride, uint8_t* dst_cbcr,
                   int32_t dst_cbcr_stride, uint8_t* dst_alpha, int32_t dst_alpha_stride, int32_t width,
                   int32_t height);
// vuyaf32: four single-precision floats a pixel, Cr, Cb, Y, A (16 bytes), both
// pixels of a pair with the pair's chroma: chroma min((max(C, 4096) - 4096) /
// 57344 - 0.5, 0.5), luma min((max(Y, 4096) - 4096) / 56064, 1), alpha
// A / 65535, each a true single-precision division.
void pa16_to_vuyaf32(const uint8_t* y, int32_t y_stride, const uint8_t* cbcr, int32_t cbcr_stride,
                     const uint8_t* alpha, int32_t alpha_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                     int32_t height);

}  // namespace vyn::convert
