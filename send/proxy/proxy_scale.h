#pragma once
// The proxy stream's picture: its size rule (long side at most 640) and the
// fixed-point downscalers that make it. Steps are 16.16 fixed point; every
// kernel reads only inside the source and does nothing for an empty
// destination. Strides are in bytes.
#include <cstdint>

namespace vyn::reference::send {

struct proxy_shape {
    bool present = false;  // false: the full picture serves as proxy
    int32_t width = 0;
    int32_t height = 0;
};

// Width, height of the picture (a field's height for a single field) and
// whether it is a single field.
proxy_shape proxy_size(int32_t width, int32_t height, bool single_field);

// UYVY: bilinear luma, chroma of the nearest group on the upper row.
void scale_uyvy_bilinear_luma(const uint8_t* src, int32_t src_stride, int32_t src_width, int32_t src_height,
                              uint8_t* dst, int32_t dst_stride, int32_t dst_width, int32_t dst_height);
void scale_plane8_bilinear(const uint8_t* src, int32_t src_stride, int32_t src_width, int32_t src_height,
                           uint8_t* dst, int32_t dst_stride, int32_t dst_width, int32_t dst_height);
void scale_plane16_bilinear(const uint8_t* src, int32_t src_stride, int32_t src_width, int32_t src_height,
                            uint8_t* dst, int32_t dst_stride, int32_t dst_width, int32_t dst_height);
// P216's interleaved 16-bit U, V plane; widths count pixels (samples).
void scale_uv16_nearest(const uint8_t* src, int32_t src_stride, int32_t src_width, int32_t src_height,
                        uint8_t* dst, int32_t dst_stride, int32_t dst_width, int32_t dst_height);

}  // namespace vyn::reference::send
