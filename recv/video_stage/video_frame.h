#pragma once
// The frame record the video stage fills for the application: the fields and
// layout of the public v2 video frame.
#include <cstdint>

namespace vyn::reference::recv {

struct video_frame {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t fourcc = 0;
    int32_t rate_numerator = 30000;
    int32_t rate_denominator = 1001;
    float aspect_ratio = 0;
    int32_t field_format = 1;  // public numbering: 0 interleaved, 1 progressive, 2 field 0, 3 field 1
    int64_t timecode = INT64_MAX;
    uint8_t* data = nullptr;
    int32_t stride = 0;  // line stride, or the byte size of a compressed frame
    char* metadata = nullptr;  // new[]; freed with the frame
    int64_t timestamp = 0;
};
static_assert(sizeof(video_frame) == 72);

}  // namespace vyn::reference::recv
