#pragma once
// 8-bit bi-planar 4:2:0 (NV12: a luma plane and a plane of Cb, Cr byte pairs,
// one pair for each 2 x 2 block) to four-channel pixels, with a conversion
// description of ycbcr_to_argb.h: its matrix, its range, rounding to nearest.
#include <cstddef>
#include <cstdint>

#include "platform/image/ycbcr_to_argb.h"

namespace vyn::image {

// Strides are signed (a negative one walks upwards). The chroma plane holds
// height / 2 rows of width / 2 pairs: an odd last column takes the chroma of
// the pair before it, an odd last row the last chroma row. permute and alpha
// as in convert_422_cbycry8_to_argb8888. A picture smaller than 2 x 2 or a
// missing plane is refused (image_invalid_parameter) and nothing is written.
int convert_nv12_to_argb8888(const uint8_t* y, ptrdiff_t y_stride, const uint8_t* cbcr, ptrdiff_t cbcr_stride,
                             uint8_t* dst, ptrdiff_t dst_stride, size_t width, size_t height,
                             const ycbcr_to_argb_conversion& conversion, const uint8_t permute[4], uint8_t alpha);

}  // namespace vyn::image
