/*
 * Each supported pixel layout is filtered in place, plane by plane, with row widths in bytes for
 * 8-bit formats and in samples for 16-bit ones. Planes are found from the stride and height alone,
 * so they must follow each other without gaps.
 */
#include "recv/video_stage/frame_filter.h"

#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_format.h"
#include "recv/video_stage/row_filter.h"

namespace vyn::reference::recv {
namespace C = Processing::VYN::Codecs;

void filter_interleaved_frame(video_frame& f) {
    using namespace C::fourcc;
    if (f.field_format != VYNlib_field_format_interleaved || f.data == nullptr || f.width <= 0 ||
        f.height <= 0 || f.stride <= 0)
        return;
    const int64_t stride = f.stride;
    const int64_t h = f.height;
    const size_t w = size_t(f.width);
    const size_t pairs = size_t(C::pixel_pair_row_bytes(f.width));
    switch (f.fourcc) {
    case BGRA: case BGRX: case RGBA: case RGBX:
        filter_rows_121(f.data, stride, w * 4, h);
        break;
    case UYVY:
        filter_rows_121(f.data, stride, pairs, h);
        break;
    case UYVA:
        filter_rows_121(f.data, stride, pairs, h);
        // The second plane has one byte per pixel at half the stride: for 1920 x 1080 with stride
        // 3840 it starts at byte 4147200.
        filter_rows_121(f.data + h * stride, stride / 2, w, h);
        break;
    case P216: case PA16:
        // 16-bit samples, and the chroma plane as well as the luma.
        filter_rows_121_u16(f.data, stride, w, h);
        filter_rows_121_u16(f.data + h * stride, stride, pairs / 2, h);
        if (f.fourcc == PA16) filter_rows_121_u16(f.data + 2 * h * stride, stride, w, h);
        break;
    default:
        return;
    }
    // Reached only after filtering; an unknown layout keeps its interleaved mark.
    f.field_format = VYNlib_field_format_progressive;
}

}  // namespace vyn::reference::recv
