#pragma once
// Puts a receiver's video and audio on the application's clock: the thread
// "fsync" captures everything the receiver delivers; the application takes
// the video frame to show now (the current one repeats, surplus ones are
// skipped) and any number of audio samples now, resampled with a smooth
// drift correction so that the queue neither runs dry nor grows.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/audio/resampler.h"
#include "core/memory/allocator.h"
#include "core/memory/block_pool.h"
#include "recv/sync/receiver_calls.h"

namespace vyn::reference::recv {

class frame_sync {
public:
    // Starts "fsync" unless told not to (tests push frames themselves).
    explicit frame_sync(receiver_calls& receiver, bool start_thread = true);
    ~frame_sync();
    frame_sync(const frame_sync&) = delete;
    frame_sync& operator=(const frame_sync&) = delete;

    void capture_video(VYNlib_video_frame_v2_t& frame, int field_type);
    void free_video(const VYNlib_video_frame_v2_t& frame);
    void capture_audio(VYNlib_audio_frame_v2_t& frame, int sample_rate, int channels, int samples);
    void free_audio(const VYNlib_audio_frame_v2_t& frame);
    int audio_queue_depth();
    void reset();

    // What the thread does with each captured frame; the frame is ours then.
    void push_video(const VYNlib_video_frame_v2_t& frame);
    void push_audio(VYNlib_audio_frame_v2_t& frame);

    // For tests.
    std::size_t queued_video();
    unsigned audio_state();

private:
    struct video_frame {
        video_frame(receiver_calls& r, const VYNlib_video_frame_v2_t& f) : receiver(r), frame(f) {}
        ~video_frame() { receiver.free_video(&frame); }
        receiver_calls& receiver;
        VYNlib_video_frame_v2_t frame;
    };
    using shared_frame = std::shared_ptr<video_frame>;
    struct audio_record {
        int sample_rate, channels, samples;
        std::int64_t timecode;
        float* data;
        int channel_stride;
        char* metadata;
        std::int64_t timestamp;
    };

    void thread_main();
    float* take_block(int channels, int samples);
    void release_record(audio_record& record);
    void clear_audio_queue();
    double target_samples() const;
    // Takes `count` samples from the front of the queue into `out` (null drops them).
    void take_samples(float* out, int out_stride, int channels, int count);

    receiver_calls& receiver_;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    Processing::VYN::Plugins::Lib::memory::allocator<video_frame> video_pool_;
    std::shared_mutex video_lock_;
    std::deque<shared_frame> video_queue_;
    std::vector<shared_frame> held_;
    shared_frame current_;
    std::uint32_t field_toggle_ = 3;

    Processing::VYN::Plugins::Lib::memory::block_pool audio_pool_;
    std::shared_mutex audio_lock_;
    std::vector<audio_record> audio_queue_;  // oldest first; reserved once
    int queued_samples_ = 0;
    int read_offset_ = 0;
    int idle_samples_ = 0;
    int out_rate_ = 48000, out_channels_ = 4;
    int max_request_ = 0;
    int in_rate_ = 0, in_channels_ = 0, in_samples_ = 0;
    int max_block_ = 0;
    double rate_adjust_ = 0, target_depth_ = 0;
    unsigned state_ = 0;
    vyn::audio::resampler resampler_;
};

}  // namespace vyn::reference::recv
