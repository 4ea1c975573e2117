/*
 * Describes uncompressed pictures as up to three planes of tight rows and copies them into a frame
 * with its own stride. The layout has to be built first: its byte total tells a caller whether a
 * message holds the whole picture, and the copy trusts its row lengths and counts without checking
 * the source size.
 */
#include "recv/video_stage/uncompressed_picture.h"

#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_format.h"

#include <cstring>

namespace vyn::reference::recv {
namespace C = Processing::VYN::Codecs;

int64_t uncompressed_layout::bytes() const {
    int64_t n = 0;
    for (int p = 0; p < planes; ++p) n += row_bytes[p] * rows[p];
    return n;
}

bool uncompressed_picture_layout(uint32_t code, int32_t width, int32_t height, uncompressed_layout& out) {
    using namespace C::fourcc;
    out = {};
    if (width <= 0 || height <= 0) return false;
    const int64_t pairs = C::pixel_pair_row_bytes(width);  // 4:2:2 rows: whole pixel pairs
    const int64_t even = (int64_t(width) + 1) / 2 * 2;     // 4:2:0 rows: whole chroma samples
    // Odd sizes round up in 64 bits. I420 at 5 x 3 has a first plane of 6 bytes x 3 rows and two
    // chroma planes of 3 bytes x 2 rows, 30 bytes in all.
    const int32_t h = height, half = int32_t((int64_t(height) + 1) / 2);
    auto plane = [&](int64_t row, int32_t rows, int32_t divisor) {
        out.row_bytes[out.planes] = row;
        out.rows[out.planes] = rows;
        out.stride_divisor[out.planes] = divisor;
        ++out.planes;
    };
    switch (code) {
    case UYVY: plane(pairs, h, 1); break;
    case UYVA: plane(pairs, h, 1); plane(pairs / 2, h, 2); break;
    case P216: plane(pairs, h, 1); plane(pairs, h, 1); break;
    case PA16: plane(pairs, h, 1); plane(pairs, h, 1); plane(pairs, h, 1); break;
    case BGRA: case BGRX: case RGBA: case RGBX: plane(4 * int64_t(width), h, 1); break;
    case NV12: plane(even, h, 1); plane(even, half, 1); break;
    case I420: case YV12: plane(even, h, 1); plane(even / 2, half, 2); plane(even / 2, half, 2); break;
    default: return false;
    }
    return true;
}

void copy_uncompressed_picture(const uncompressed_layout& layout, const uint8_t* source, uint8_t* frame,
                               int64_t stride) {
    for (int p = 0; p < layout.planes; ++p) {
        // The frame's planes must follow one another without a gap: after a plane's last row,
        // frame already points at the next plane, which then advances by its own stride.
        const int64_t to_stride = stride / layout.stride_divisor[p];
        const size_t row = size_t(layout.row_bytes[p]);
        for (int32_t r = 0; r < layout.rows[p]; ++r) {
            std::memcpy(frame, source, row);
            source += row;
            frame += to_stride;
        }
    }
}

}  // namespace vyn::reference::recv
