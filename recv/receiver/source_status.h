#pragma once
// What a source tells its receiver about itself: the commands it takes, its
// web page and the state of its recording. Read in one piece from whichever
// receiver serves the handle at that moment (a native one, perhaps through a
// route, or a plug-in's), so that each query answers for the source there.
#include <cstdint>
#include <string>

namespace vyn::reference::recv {

struct source_status {
    bool ptz = false, recording_supported = false, kvm = false, recording = false;
    std::string web_control, recording_filename, recording_error;
    std::int64_t frame_count = 0, start_timecode = 0, last_timecode = 0;
};

}  // namespace vyn::reference::recv
