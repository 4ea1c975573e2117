#pragma once
// Timecodes of a sender: a clock that hands out video and audio timecodes on
// a grid of frame durations from a UTC base, and can be re-based by frames
// that bring their own. All times in 100-ns units.
#include <cstdint>
#include <mutex>

#include "core/time/clocks.h"

namespace vyn::reference::send {

// (d x 10,000,000 + n / 2) / n, 0 when n is 0: video passes (rate_d, rate_n),
// audio (samples, sample rate).
int64_t frame_duration_100ns(int64_t d, int64_t n);

// Monotonic ticks in 100-ns units, rounded to nearest, without overflow.
int64_t ticks_to_100ns(int64_t ticks);

class send_clock {
public:
    using wall_function = int64_t (*)();
    explicit send_clock(tick_source& ticks = system_ticks(), wall_function wall = time_now_100ns);

    // Base = now on both clocks.
    void reset();
    // The given timecode stands for now; the grids stay.
    void rebase(int64_t timecode);
    int64_t next_video_timecode(int64_t duration);
    int64_t next_audio_timecode(int64_t duration);
    // Metadata: the last video timecode when it is within 0.25 s of now and
    // nearer than the last audio one, else now; the last audio timecode when
    // that is nearer.
    int64_t nearest_timecode();
    int64_t current_timecode();
    // UTC now, from the clock's wall function (timestamps the library fills in).
    int64_t wall_now() const { return wall_(); }
    tick_source& ticks() const { return *ticks_; }

private:
    int64_t now_locked() const;
    int64_t grid_step(int64_t& last, int64_t& next, int64_t duration);

    std::mutex lock_;
    tick_source* ticks_;
    wall_function wall_;
    int64_t base_timecode_ = 0;
    int64_t base_time_ = 0;
    int64_t video_last_ = 0, video_next_ = 0;
    int64_t audio_last_ = 0, audio_next_ = 0;
};

}  // namespace vyn::reference::send
