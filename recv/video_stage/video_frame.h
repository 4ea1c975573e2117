#pragma once
// The frame record the video stage fills for the application.
#include "vyn.h"

namespace vyn::reference::recv {

using video_frame = VYNlib_video_frame_v2_t;

}  // namespace vyn::reference::recv
