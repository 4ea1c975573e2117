#pragma once
// Hands out the audio that belongs to each video frame: a thread takes only
// audio from a receiver and keeps about a second of it with a smoothed
// timeline of block start times; synchronize returns the samples inside a
// video frame's interval, waiting a little for audio still on its way.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/time/clocks.h"
#include "recv/sync/receiver_calls.h"

namespace vyn::reference::recv {

class av_sync {
public:
    enum result : int {
        ok = 1,
        ok_other_count = 2,
        no_format = -1,
        no_audio = -2,
        other_rate = -3,
        bad_arguments = -4,
    };

    av_sync(receiver_calls& receiver, tick_source& clock, bool start_thread = true);
    ~av_sync();
    av_sync(const av_sync&) = delete;
    av_sync& operator=(const av_sync&) = delete;

    // The audio of the video frame's interval, or with no frame what is buffered.
    int synchronize(const VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v3_t& audio);
    static void free_audio(const VYNlib_audio_frame_v3_t& audio);

    // The thread's steps: one planar float frame (not freed here), and a
    // timeout or audio of another kind, which empties the buffer.
    void push_audio(const VYNlib_audio_frame_v3_t& frame);
    void audio_stopped();

private:
    struct block {
        std::int64_t start, timecode;
        int samples;
        char* metadata;
    };

    void thread_main();
    void clear_locked();
    int buffered() const { return channel_buffers_.empty() ? 0 : int(channel_buffers_[0].size()); }
    void drop_front(int samples);
    void take(VYNlib_audio_frame_v3_t& audio, int skip, int end, std::int64_t timestamp, std::int64_t timecode);

    receiver_calls& receiver_;
    tick_source& ticks_;
    std::int64_t video_expected_ = 0;
    std::int64_t audio_expected_ = 0;  // the thread's own
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cond_;
    int channels_ = 0, sample_rate_ = 0;
    std::vector<std::vector<float>> channel_buffers_;
    std::deque<block> blocks_;
};

}  // namespace vyn::reference::recv
