/*
 * Two clocks work together here: reference time, which grows by the duration of each counted
 * frame, and local ticks, which tell whether the reference is still alive. Video and audio waits
 * share one routine but have a slot each, holding the next local time and a position on the
 * reference clock. A slot's next time is used outside the mutex, so a slot takes one caller at a
 * time.
 */
#include "recv/sync/genlock.h"

#include <chrono>

#include "recv/sync/media_limits.h"

namespace vyn::reference::recv {

namespace {

// A frame's rate terms, with the rate doubled for a single field.
bool frame_duration_terms(const VYNlib_video_frame_v2_t& f, std::int64_t& num, std::int64_t& den) {
    if (!media_limits::frame_rate_ok(f.rate_numerator, f.rate_denominator)) return false;
    num = f.rate_denominator;
    // A field lasts half a frame: at 25/1 the terms are 1/25 for a frame and 1/50 for a field.
    den = std::int64_t(f.rate_numerator) * (f.field_format == 2 || f.field_format == 3 ? 2 : 1);
    return true;
}

}  // namespace

genlock::genlock(receiver_calls* receiver, tick_source& clock, bool start_thread)
    : receiver_(receiver),
      ticks_(clock),
      quarter_second_((ticks_per_second() * 250 + 500) / 1000),
      almost_a_second_((ticks_per_second() * 950 + 500) / 1000) {
    if (receiver_ != nullptr && start_thread) thread_ = std::thread([this] { thread_main(); });
}

genlock::~genlock() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void genlock::thread_main() {
    while (!stop_) {
        VYNlib_video_frame_v2_t video;
        if (receiver_->capture_v3(&video, nullptr, 500) != VYNlib_frame_kind_video) continue;
        // Counting reads only the rate and field format in the struct, so the picture can go back
        // first.
        receiver_->free_video(&video);
        count_frame(video);
    }
}

void genlock::count_frame(const VYNlib_video_frame_v2_t& frame) {
    std::int64_t num, den;
    if (!frame_duration_terms(frame, num, den)) return;  // a rate we cannot count by
    {
        std::lock_guard<std::mutex> hold(mutex_);
        clock_ += (ticks_per_second() * num + den / 2) / den;
    }
    // Both a video and an audio wait may be sleeping on the clock.
    cond_.notify_all();
    last_frame_ = ticks_.now();
}

std::int64_t genlock::reference_clock() {
    std::lock_guard<std::mutex> hold(mutex_);
    return clock_;
}

bool genlock::active_at(std::int64_t now) const {
    const std::int64_t last = last_frame_.load();
    // The test for never comes first, as subtracting the smallest 64-bit value would overflow.
    return last != never && now - last <= quarter_second_;
}

bool genlock::is_active() { return active_at(ticks_.now()); }

bool genlock::wait_video(const VYNlib_video_frame_v2_t& frame) {
    std::int64_t num, den;
    return frame_duration_terms(frame, num, den) && wait(video_slot_, num, den);
}

bool genlock::wait_audio(int sample_rate, int sample_count) {
    if (!media_limits::sample_rate_ok(sample_rate) || !media_limits::samples_ok(sample_count, sample_rate)) return false;
    return wait(audio_slot_, sample_count, sample_rate);
}

bool genlock::wait(slot& s, std::int64_t num, std::int64_t den) {
    std::int64_t now = ticks_.now();
    if (s.next > now) {
        precise_sleep_until(s.next, ticks_);
        // The planned time is used instead of a new reading, so that late wake-ups do not add up.
        now = s.next;
    }
    const std::int64_t period = (ticks_per_second() * num + den / 2) / den;
    if (!active_at(now)) {
        s.next = now + period;
        s.position = 0;
        return false;
    }
    {
        std::unique_lock<std::mutex> hold(mutex_);
        const std::int64_t apart = s.position - clock_;
        // Within a quarter second the slot waits for the clock to reach its position, giving up
        // after 250 ms without a notification. A slot at 0 with the clock at 400 ms joins at 400
        // without waiting, and at 25 fps moves on to 440.
        if (apart >= -quarter_second_ && apart <= quarter_second_) {
            while (clock_ < s.position) {
                if (cond_.wait_for(hold, std::chrono::milliseconds(250)) == std::cv_status::timeout) break;
            }
        } else {
            s.position = clock_;  // drifted away from the reference: join it again
        }
        s.position += period;
    }
    // The local minimum gap is 95 percent of the period, 38 ms for 40, which leaves room to catch
    // up with the reference without bursts.
    s.next = now + (almost_a_second_ * num + den / 2) / den;
    return true;
}

}  // namespace vyn::reference::recv
