#pragma once
// The timing every video and audio send goes through before the frame is
// looked at: the timestamp defaults to now, the caller waits in its pacer
// when pacing is on, and the timecode is synthesised on the clock's grid or
// re-bases the clock. Dropped frames go through it too.
#include <cstdint>
#include <mutex>

#include "core/time/frame_pacer.h"
#include "send/intake/video_frame.h"
#include "send/timing/send_clock.h"

namespace vyn::reference::send {

// A frame pacer with the mutex its callers hold around tick.
struct locked_pacer {
    explicit locked_pacer(tick_source& clock = system_ticks()) : pacer(0.0, clock) {}
    void tick(int64_t d, int64_t n) {
        std::lock_guard<std::mutex> g(lock);
        pacer.tick(d, n);
    }
    std::mutex lock;
    frame_pacer pacer;
};

void apply_video_timing(video_frame& frame, bool pace, locked_pacer& pacer, send_clock& clock);

void apply_audio_timing(int64_t& timecode, int64_t& timestamp, int32_t sample_count, int32_t sample_rate,
                        bool pace, locked_pacer& pacer, send_clock& clock);

// Metadata: INT64_MAX becomes the clock's nearest timecode.
int64_t metadata_timecode(int64_t timecode, send_clock& clock);

}  // namespace vyn::reference::send
