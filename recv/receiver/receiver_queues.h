#pragma once
// Between a native receiver's connection and the application: input queues
// of received messages, the "vynr:video" and "vynr:audio" threads that turn
// them into frames, output queues of finished frames and the capture that
// hands them out. Every queue has a fixed limit and drops instead of
// blocking its producer; every drop is counted.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "recv/receiver/audio_stage.h"
#include "recv/receiver/fixed_ring.h"
#include "recv/receiver/sender_metadata.h"
#include "recv/video_stage/video_stage.h"
#include "recv/video_stage/video_stage_receiver.h"
#include "vyn.h"

namespace vyn::reference {
class stream_buffer;
}

namespace vyn::reference::recv {

class receiver_context;

// What the queues need of their native receiver.
class queues_owner {
public:
    virtual ~queues_owner() = default;
    virtual receiver_context& context() = 0;
    virtual bool is_routed() const = 0;
    // Sends the keyframe request to the sender.
    virtual void request_keyframe() = 0;
    virtual void set_multicast_config(const multicast_stream& low, const multicast_stream& high,
                                      const multicast_stream& audio) = 0;
    virtual void set_route(const std::string& name, const std::string& address) = 0;
    virtual void set_failover(const std::string& name, const std::string& address) = 0;
    // A metadata frame of this receiver's sender while routed; false when
    // nobody took it.
    virtual bool push_metadata_frame(const VYNlib_metadata_frame_t& frame) = 0;
};

struct queue_limits {
    static constexpr std::size_t video_input = 10;
    static constexpr std::size_t audio_input = 65;
    static constexpr std::size_t metadata_input = 65;
    static constexpr std::size_t video_output = 10;
    static constexpr std::size_t audio_output = 65;
    static constexpr std::size_t metadata_output = 65;
};

class receiver_queues final : public video_stage_receiver {
public:
    receiver_queues(queues_owner& owner, std::uint32_t color_format, std::uint32_t color_format_alpha,
                    bool high_bit_depth, bool output_unrestricted, bool deinterlace, int routing_hops,
                    audio_decoder_factory audio_factory = {});
    ~receiver_queues() override;
    receiver_queues(const receiver_queues&) = delete;
    receiver_queues& operator=(const receiver_queues&) = delete;

    // Files one received message (takes its own reference when it keeps it);
    // false for null and for a dropped video message.
    bool queue_input(stream_buffer* message);

    int capture(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v3_t* audio,
                VYNlib_metadata_frame_t* metadata, std::uint32_t timeout_ms, bool planar_float_only = false);
    int capture_v2(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v2_t* audio,
                   VYNlib_metadata_frame_t* metadata, std::uint32_t timeout_ms);
    void get_performance(VYNlib_recv_performance_t* total, VYNlib_recv_performance_t* dropped) const;
    void get_queue(VYNlib_recv_queue_t* queue) const;
    void abort_capture();
    void refresh_multicast();
    void stop();
    void flush();
    bool push_metadata_output(const VYNlib_metadata_frame_t& frame);

    sender_metadata& sender() { return sender_metadata_; }
    int text_version() const { return sender_metadata_.text_version(); }
    void reset_text_version() { sender_metadata_.reset_text_version(); }
    bool passthrough_requested() const;
    bool new_format_passthrough() const;
    void set_decoder_options(std::uint64_t kinds, const Processing::VYN::Codecs::name_value_list& list);

    // video_stage_receiver
    void allocate_video(video_frame& frame) override;
    void free_video(video_frame& frame) override;
    passthrough_policy passthrough() const override;
    const Processing::VYN::Config::settings& settings() const override;

private:
    void video_main();
    void audio_main();
    void push_video_output(VYNlib_video_frame_v2_t& frame, bool& drop);
    void push_audio_output(VYNlib_audio_frame_v3_t& frame);
    void handle_metadata_input(const stream_buffer& message);
    void send_keyframe_request();
    void free_audio(VYNlib_audio_frame_v3_t& frame);

    queues_owner& owner_;
    receiver_context& context_;
    std::atomic<bool> stop_requested_{false};
    video_stage video_stage_;
    bool deinterlace_;
    audio_stage audio_stage_;
    sender_metadata sender_metadata_;

    mutable std::mutex output_mutex_;
    std::condition_variable output_cond_;
    std::atomic<bool> input_waiting_for_keyframe_{false};
    std::atomic<bool> output_waiting_for_keyframe_{false};
    std::atomic<std::uint64_t> video_total_{0}, video_dropped_{0}, audio_total_{0}, audio_dropped_{0},
        metadata_total_{0}, metadata_dropped_{0};

    fixed_ring<stream_buffer*, queue_limits::audio_input> audio_input_;
    fixed_ring<VYNlib_audio_frame_v3_t, queue_limits::audio_output> audio_output_;
    fixed_ring<stream_buffer*, queue_limits::metadata_input> metadata_input_;
    fixed_ring<VYNlib_metadata_frame_t, queue_limits::metadata_output> metadata_output_;
    fixed_ring<stream_buffer*, queue_limits::video_input> video_input_;
    fixed_ring<VYNlib_video_frame_v2_t, queue_limits::video_output> video_output_;

    std::mutex video_mutex_;
    std::condition_variable video_cond_;
    bool video_wake_ = false;
    std::mutex audio_mutex_;
    std::condition_variable audio_cond_;
    bool audio_wake_ = false;
    bool capture_abort_ = false;
    bool multicast_refresh_ = false;
    std::thread audio_thread_;
    std::thread video_thread_;
};

// The H.264/HEVC family of FourCCs (upper and lower case, plain or marked).
bool is_h26x_fourcc(std::uint32_t fourcc);
// Only the upper-case forms, which the input keyframe gate looks at.
bool is_gated_fourcc(std::uint32_t fourcc);
// Bit 0 of payload byte 32; a payload too short to hold it is no keyframe.
bool compressed_keyframe(const std::uint8_t* payload, std::size_t size);

}  // namespace vyn::reference::recv
