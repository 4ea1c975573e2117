#pragma once
// RGB to UYVY and NV12 to RGB through the platform image conversions (rounded
// to nearest, video range; UYVY chroma the rounded mean of a pixel pair), with
// a fixed matrix or a selector: colour_space 601 takes BT.601, every other
// value BT.709. Each matrix's description is made once per process, on the
// first call that needs it; one that could not be made is tried again by the
// next call.
//
// Results: 0 on success; a negative platform code (image_invalid_parameter
// for a null plane or a picture whose rows do not fit their strides or that
// has no whole chroma pair, image_generation_failed when the description could
// not be made), and then nothing is written. A width or height of 0 gives 0
// and writes nothing. RGB sources read R, G, B from the bytes their names give
// (BGRA: 2, 1, 0; RGBA: 0, 1, 2), never the fourth; UYVY takes whole pairs (an
// odd width's last pixel is left as it was). NV12 writes 255 in the fourth
// byte, an odd width's last pixel with the chroma of the pair before it, and
// follows the 4:2:0 rule of picture_walk.h.
#include <cstdint>

namespace vyn::convert {

int64_t bgra_to_uyvy_vimage_709(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                int32_t width, int32_t height);
int64_t rgba_to_uyvy_vimage_709(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                int32_t width, int32_t height);
int64_t bgra_to_uyvy_vimage_601(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                int32_t width, int32_t height);
int64_t rgba_to_uyvy_vimage_601(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                int32_t width, int32_t height);

int64_t nv12_to_bgra_vimage_601(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride,
                                uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
int64_t nv12_to_rgba_vimage_601(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride,
                                uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
int64_t nv12_to_bgra_vimage(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst,
                            int32_t dst_stride, int32_t width, int32_t height, int32_t colour_space);
int64_t nv12_to_rgba_vimage(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst,
                            int32_t dst_stride, int32_t width, int32_t height, int32_t colour_space);

}  // namespace vyn::convert
