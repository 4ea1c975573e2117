/*
 * Fills a video frame record that borrows the caller's pixels; data must outlive its use, and
 * fields not set here keep the type's own initial values.
 */
#pragma once
// Video frame records for sender tests.
#include "vyn.h"

namespace vyn::test {

inline VYNlib_video_frame_v2_t video_record(uint32_t fourcc, int width, int height, uint8_t* data, int stride,
                                            VYNlib_field_format_t field_format = VYNlib_field_format_progressive) {
    VYNlib_video_frame_v2_t f;
    f.fourcc = fourcc;
    f.width = width;
    f.height = height;
    f.data = data;
    f.stride = stride;
    f.field_format = field_format;
    return f;
}

}  // namespace vyn::test
