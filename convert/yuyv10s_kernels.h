#pragma once
// The packed 10-bit 4:2:2 layout yuyv10s and the kernels that write or read
// it. A row is groups of 16 pixels in 40 bytes: pair k of a group (pixels 2k,
// 2k + 1) keeps the high 8 bits of Y0, Cb, Y1, Cr at bytes 4k .. 4k + 3 and
// their low 2 bits at byte 32 + k (bits 0-1 Y0, 2-3 Cb, 4-5 Y1, 6-7 Cr). A
// last partial group of p pairs keeps its low-bit bytes at offset 32 too, so a
// row spans 40 x (width / 16) bytes, plus 32 + p when p > 0. A 16-bit sample v
// stands for the 10-bit value v >> 6; a 10-bit value t unpacks to t << 6.
//
// Arguments: source planes, destination planes (each pointer and signed
// stride), then width and height. Whole pairs only: an odd width's last pixel
// is neither read nor written, and a width below 2 or a height below 1 does
// nothing. 16-bit planes hold little-endian words; P216 chroma holds Cb, Cr
// per pair, one chroma row per luma row.
#include <cstdint>

namespace vyn::convert {

// Black: Y 64, Cb and Cr 512 (high bytes 16, 128, 16, 128, low bits 0).
void fill_yuyv10s_black(uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
// A 16-bit grey plane as the luma, chroma 512.
void gray16_to_yuyv10s(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                       int32_t height);
void yuyv10s_to_p216(const uint8_t* src, int32_t src_stride, uint8_t* dst_y, int32_t dst_y_stride, uint8_t* dst_cbcr,
                     int32_t dst_cbcr_stride, int32_t width, int32_t height);
// The high 8 bits of every sample as UYVY; the low-bit bytes are not read.
void yuyv10s_to_uyvy(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                     int32_t height);
void p216_to_yuyv10s(const uint8_t* y, int32_t y_stride, const uint8_t* cbcr, int32_t cbcr_stride, uint8_t* dst,
                     int32_t dst_stride, int32_t width, int32_t height);
// PA16 (P216 planes and a 16-bit alpha plane) premultiplied by alpha as in
// pa16_to_p216 (pa16_kernels.h), then packed.
void pa16_to_yuyv10s(const uint8_t* y, int32_t y_stride, const uint8_t* cbcr, int32_t cbcr_stride,
                     const uint8_t* alpha, int32_t alpha_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                     int32_t height);

}  // namespace vyn::convert
