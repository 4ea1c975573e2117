#pragma once
// An uncompressed picture as a peer sends it: each plane's rows at their
// tight length, one plane after the other. The receiver hands such a picture
// to the application as it is, in the layout of the receiver's frame
// allocator, when the message holds exactly those rows.
#include <cstdint>

namespace vyn::reference::recv {

struct uncompressed_layout {
    int planes = 0;
    int64_t row_bytes[3] = {};  // tight row of each plane
    int32_t rows[3] = {};
    int32_t stride_divisor[3] = {};  // a plane's stride is the first plane's divided by this

    int64_t bytes() const;
};

// The layout of a FourCC the frame allocator knows; false for any other
// FourCC or for a size that is not positive.
bool uncompressed_picture_layout(uint32_t fourcc, int32_t width, int32_t height, uncompressed_layout& out);

// Copies the tight planes at `source` into a frame whose first plane has
// `stride` bytes a row (at least the first plane's tight row).
void copy_uncompressed_picture(const uncompressed_layout& layout, const uint8_t* source, uint8_t* frame,
                               int64_t stride);

}  // namespace vyn::reference::recv
