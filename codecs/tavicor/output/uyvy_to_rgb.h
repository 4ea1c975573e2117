#pragma once
// Conversions of decoded 8-bit 4:2:2 pictures (UYVY, optionally with an alpha
// plane) to BGRA, BGRX, RGBA, RGBX and 24-bit B, G, R. A colour space of 601
// selects BT.601, any other value BT.709. Strides are bytes; a negative stride
// walks upwards.
#include <cstdint>

namespace vyn::tavicor {

// Fourth byte 255, studio to full range with rounding to nearest; the result is
// 0, or non-zero for sizes or pointers the conversion refuses.
int uyvy_to_bgra(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                 int32_t height, int32_t colour_space);
int uyvy_to_bgra_709(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
int uyvy_to_bgra_601(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
int uyvy_to_bgrx(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                 int32_t height, int32_t colour_space);
int uyvy_to_rgba(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                 int32_t height, int32_t colour_space);
int uyvy_to_rgba_709(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
int uyvy_to_rgba_601(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
int uyvy_to_rgbx(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                 int32_t height, int32_t colour_space);

// 24-bit: bytes B, G, R a pixel.
void uyvy_to_rgb24(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                   int32_t height, int32_t colour_space);
void uyvy_to_rgb24_709(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void uyvy_to_rgb24_601(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);

// With alpha: the fourth byte is the alpha plane's byte.
void uyva_to_bgra(const uint8_t* src, int32_t src_stride, const uint8_t* alpha, int32_t alpha_stride, uint8_t* dst,
                  int32_t dst_stride, int32_t width, int32_t height, int32_t colour_space);
void uyva_to_bgra_709(const uint8_t* src, int32_t src_stride, const uint8_t* alpha, int32_t alpha_stride, uint8_t* dst,
                      int32_t dst_stride, int32_t width, int32_t height);
void uyva_to_bgra_601(const uint8_t* src, int32_t src_stride, const uint8_t* alpha, int32_t alpha_stride, uint8_t* dst,
                      int32_t dst_stride, int32_t width, int32_t height);
void uyva_to_rgba(const uint8_t* src, int32_t src_stride, const uint8_t* alpha, int32_t alpha_stride, uint8_t* dst,
                  int32_t dst_stride, int32_t width, int32_t height, int32_t colour_space);
void uyva_to_rgba_709(const uint8_t* src, int32_t src_stride, const uint8_t* alpha, int32_t alpha_stride, uint8_t* dst,
                      int32_t dst_stride, int32_t width, int32_t height);
void uyva_to_rgba_601(const uint8_t* src, int32_t src_stride, const uint8_t* alpha, int32_t alpha_stride, uint8_t* dst,
                      int32_t dst_stride, int32_t width, int32_t height);

// Once per process and matrix: the conversion descriptions of the 4-byte family.
void vimage_uyvy_argb_matrix_601();
void vimage_uyvy_argb_matrix_709();

}  // namespace vyn::tavicor
