#pragma once
// Repacks of 16-bit samples between layouts, no value changed: P216 (4:2:2) to
// p016 (4:2:0, the even chroma rows kept), PA16 to uvya16 (Cb, Cr, Y, A words
// a pixel, the pair's chroma on both pixels), uvya16's alpha to a plane, and
// PA16 to ya_uv16 (Y, A words a pixel and the P216 chroma plane).
//
// Arguments: source planes, destination planes (pointer and signed stride
// each), then width and height in pixels. Pair layouts take whole pairs (an
// odd width's last pixel is left as it was); zero sizes write nothing.
// Sources and destinations do not overlap.
#include <cstdint>

namespace vyn::convert {

// height luma rows; exactly height / 2 chroma rows, from source rows 0, 2, 4 ...
// A plane with a stride of 0 is not copied.
void p216_to_p016(const uint8_t* y, int32_t y_stride, const uint8_t* cbcr, int32_t cbcr_stride, uint8_t* dst_y,
                  int32_t dst_y_stride, uint8_t* dst_cbcr, int32_t dst_cbcr_stride, int32_t width, int32_t height);
void pa16_to_uvya16(const uint8_t* y, int32_t y_stride, const uint8_t* cbcr, int32_t cbcr_stride,
                    const uint8_t* alpha, int32_t alpha_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                    int32_t height);
// Word 3 of every 8-byte pixel.
void uvya16_to_alpha16(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                       int32_t height);
// The chroma plane is copied row by row (2 x width bytes a row, whatever the
// two strides), never the bytes after its last row.
void pa16_to_ya_uv16(const uint8_t* y, int32_t y_stride, const uint8_t* cbcr, int32_t cbcr_stride,
                     const uint8_t* alpha, int32_t alpha_stride, uint8_t* dst_ya, int32_t dst_ya_stride,
                     uint8_t* dst_cbcr, int32_t dst_cbcr_stride, int32_t width, int32_t height);

}  // namespace vyn::convert
