#pragma once
// NV12 to 4-byte RGB pixels through the platform image conversion (rounded to
// nearest, the picture's own matrix and range), with 255 in the fourth byte.
// Arguments as the other NV12 kernels: Y plane, UV plane, destination, each
// with its signed stride, then width and height.
//
// Unlike the integer kernels these report: false when the conversion
// description could not be made (the next call tries again) or the picture is
// refused (smaller than 2 x 2, a null plane); nothing is written then.
#include <cstdint>

#include "platform/image/ycbcr_conversions.h"

namespace vyn::convert {

bool nv12_to_bgra(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst,
                  int32_t dst_stride, int32_t width, int32_t height, image::ycbcr_matrix matrix,
                  image::ycbcr_range range);
bool nv12_to_rgba(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst,
                  int32_t dst_stride, int32_t width, int32_t height, image::ycbcr_matrix matrix,
                  image::ycbcr_range range);

// BT.709 video range, what an unmarked NV12 picture gets.
bool nv12_to_bgra_709(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst,
                      int32_t dst_stride, int32_t width, int32_t height);
bool nv12_to_rgba_709(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst,
                      int32_t dst_stride, int32_t width, int32_t height);

}  // namespace vyn::convert
