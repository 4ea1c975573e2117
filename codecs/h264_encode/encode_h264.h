#pragma once
// H.264 encoder behind the common codec interface, for uncompressed frames
// whose metadata holds a `compress` element asking for "H264". `prepare`
// encodes a frame and announces the oldest encoded one; `process` writes that
// one as a compressed packet (44-byte header, then one byte stream with
// four-byte start codes and, on keyframes, the parameter sets in front) and
// announces the next. Input rows are at their tight pitch and `size` is the
// picture's byte count. Messages go to log_printf under "VTMP4".
#include "codecs/framework/codec_interface.h"
#include "codecs/framework/compressed_packet.h"
#include "platform/video_encode/h264_encoder.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace Processing::VYN::Codecs::details::video_codec_impl {

class encode_h264 : public codec_interface::video {
public:
    explicit encode_h264(const video_format& in);
    ~encode_h264() override = default;
    encode_h264(const encode_h264&) = delete;
    encode_h264& operator=(const encode_h264&) = delete;

    bool prepare(video_format& out, const video_format& in, const uint8_t* data,
                 int64_t size) override;
    bool process(video_format& out, const video_format& destination, uint8_t* buffer,
                 int64_t capacity) override;

    // Settings chosen for the stream, for inspection.
    const vyn::platform::h264_encoder_config& encoder_config() const { return encoder_.config(); }

    uint8_t unusable = 1;

private:
    struct queued {
        vyn::platform::h264_sample sample;
        int64_t reference = 0;  // the input frame's timecode
    };

    bool encode_frame(const video_format& in, const uint8_t* data, int64_t size);
    bool open_session(const video_format& in);
    void describe_next_packet(video_format& out);
    bool deliver_packet(const video_format& destination, uint8_t* buffer, int64_t capacity);
    int64_t packet_size(const vyn::platform::h264_sample& sample) const;
    int64_t write_packet(uint8_t* buffer, const vyn::platform::h264_sample& sample,
                         const video_format& destination);

    std::string settings_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool interlaced_ = false;
    float aspect_ratio_ = 1.0f;
    int32_t frame_rate_n_ = 30000;
    int32_t frame_rate_d_ = 1001;
    uint32_t output_fourcc_ = 0;
    uint32_t input_fourcc_ = 0;
    vyn::platform::h264_encoder encoder_;
    std::vector<uint8_t> nv12_;
    std::deque<queued> queue_;
    std::vector<vyn::platform::h264_sample> spare_;  // delivered samples, storage kept
    std::mutex queue_mutex_;
    uint64_t frame_counter_ = 0;
    compressed_packet_header header_template_;
    std::atomic<uint64_t> keyframe_requested_at_{0};
};

}  // namespace Processing::VYN::Codecs::details::video_codec_impl
