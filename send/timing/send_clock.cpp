/*
 * A timecode is a wall-clock base plus the monotonic ticks since that base was set, so later
 * wall-clock jumps do not show in it. Video and audio each advance their own grid, while rebase
 * shifts the time beneath both. The public methods here take lock_, which now_locked and grid_step
 * rely on.
 */
#include "send/timing/send_clock.h"

#include <cstdlib>

namespace vyn::reference::send {

int64_t frame_duration_100ns(int64_t d, int64_t n) {
    if (n == 0) return 0;
    return (d * 10000000 + n / 2) / n;
}

int64_t ticks_to_100ns(int64_t t) {
    constexpr int64_t f = ticks_per_second();
    // Below 2^31 ticks the product fits in 64 bits; above, whole seconds and the remainder are
    // converted separately.
    if (t < (int64_t(1) << 31)) return (t * 10000000 + f / 2) / f;
    const int64_t q = t / f;
    return q * 10000000 + ((t - q * f) * 10000000 + f / 2) / f;
}

send_clock::send_clock(tick_source& ticks, wall_function wall) : ticks_(&ticks), wall_(wall) { reset(); }

void send_clock::reset() {
    std::lock_guard<std::mutex> g(lock_);
    base_time_ = ticks_to_100ns(ticks_->now());
    base_timecode_ = wall_();
}

void send_clock::rebase(int64_t timecode) {
    std::lock_guard<std::mutex> g(lock_);
    base_timecode_ = timecode;
    base_time_ = ticks_to_100ns(ticks_->now());
}

int64_t send_clock::now_locked() const { return ticks_to_100ns(ticks_->now()) - base_time_ + base_timecode_; }

int64_t send_clock::current_timecode() {
    std::lock_guard<std::mutex> g(lock_);
    return now_locked();
}

// Rounds up to the next grid point: with d 400000, last 1000000 and now 1900000, k is 3 and the
// timecode 2200000. When now is not past last, next is used, 15/16 of a duration later, so bursts
// still rise.
int64_t send_clock::grid_step(int64_t& last, int64_t& next, int64_t d) {
    if (d <= 0) return next;
    const int64_t now = now_locked();
    const int64_t k = (now - last + d - 1) / d;
    const int64_t timecode = k < 1 ? next : last + k * d;
    last = timecode;
    next = timecode + (15 * d) / 16;
    return timecode;
}

int64_t send_clock::next_video_timecode(int64_t duration) {
    std::lock_guard<std::mutex> g(lock_);
    return grid_step(video_last_, video_next_, duration);
}

int64_t send_clock::next_audio_timecode(int64_t duration) {
    std::lock_guard<std::mutex> g(lock_);
    return grid_step(audio_last_, audio_next_, duration);
}

int64_t send_clock::nearest_timecode() {
    std::lock_guard<std::mutex> g(lock_);
    const int64_t now = now_locked();
    const int64_t a = std::llabs(now - video_last_);
    const int64_t b = std::llabs(now - audio_last_);
    if (a < b) return a <= 2500000 ? video_last_ : now;
    return audio_last_;
}

}  // namespace vyn::reference::send
