#pragma once
// Turns an interleaved frame that the application takes as one picture into
// a progressive one: the vertical [1 2 1] filter over every plane of the
// frame's layout, then the field format becomes progressive.
#include "recv/video_stage/video_frame.h"

namespace vyn::reference::recv {

// Frames whose field format is not interleaved are left alone.
void filter_interleaved_frame(video_frame& frame);

}  // namespace vyn::reference::recv
