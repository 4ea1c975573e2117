#pragma once
// Paces an application's output on the frame clock of a remote source: a
// thread counts the reference frames a receiver delivers into a clock, and
// each wait returns when that clock has moved on by the caller's frame or
// block. Without reference frames for 250 ms the waits pace on the local
// clock instead.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

#include "core/time/clocks.h"
#include "recv/sync/receiver_calls.h"

namespace vyn::reference::recv {

class genlock {
public:
    // A null receiver is never active. The thread runs when there is one and
    // `start_thread` holds (tests count frames themselves).
    genlock(receiver_calls* receiver, tick_source& clock, bool start_thread = true);
    ~genlock();
    genlock(const genlock&) = delete;
    genlock& operator=(const genlock&) = delete;

    bool is_active();
    // True when paced by the reference, false when by the local clock or
    // when the frame's rate or the block's size is unusable.
    bool wait_video(const VYNlib_video_frame_v2_t& frame);
    bool wait_audio(int sample_rate, int sample_count);

    // One reference frame counted (the thread's step).
    void count_frame(const VYNlib_video_frame_v2_t& frame);

    std::int64_t reference_clock();

private:
    struct slot {
        std::int64_t next = 0;
        std::int64_t position = 0;
    };
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::min();

    void thread_main();
    bool active_at(std::int64_t now) const;
    bool wait(slot& s, std::int64_t num, std::int64_t den);

    slot video_slot_, audio_slot_;
    receiver_calls* const receiver_;
    tick_source& ticks_;
    const std::int64_t quarter_second_, almost_a_second_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::int64_t clock_ = 0;
    // Read by the waits and is_active without the mutex.
    std::atomic<std::int64_t> last_frame_{never};
};

}  // namespace vyn::reference::recv
