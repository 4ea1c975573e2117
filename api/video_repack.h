#pragma once
// Repacking 10-bit 4:2:2 video between the V210 layout (six pixels in four
// 32-bit words) and P216 (a 16-bit luma plane, then interleaved 16-bit
// chroma), line by line.
#include "vyn.h"

namespace vyn::video {

void v210_to_p216(const VYNlib_video_frame_v2_t& src, VYNlib_video_frame_v2_t& dst);
void p216_to_v210(const VYNlib_video_frame_v2_t& src, VYNlib_video_frame_v2_t& dst);

}  // namespace vyn::video
