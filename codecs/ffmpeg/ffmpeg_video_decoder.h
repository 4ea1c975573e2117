#pragma once
// H.264, HEVC and VP9 decoding through the FFmpeg installed on the machine:
// each compressed picture goes to FFmpeg's send/receive interface under a
// number of its own, its timing and metadata wait in a queue until FFmpeg
// returns the frame that carries that number (FFmpeg reorders it with the
// picture), and decoded frames are converted into the requested layout.
// Tavicor input is refused: FFmpeg has no decoder for it.
#include "codecs/ffmpeg/ffmpeg_loading.h"
#include "codecs/framework/codec_interface.h"
#include "codecs/h26x/picture_conversion.h"

#include <memory>
#include <string>
#include <vector>

namespace Processing::VYN::Codecs::details::video_codec_impl {

class ffmpeg : public codec_interface::video, public ffmpeg_dynamic_loading {
public:
    ffmpeg(const video_format& in, const uint8_t* data, int64_t size, uint64_t flags);
    // With a given converter (null: unusable).
    ffmpeg(const video_format& in, const uint8_t* data, int64_t size, uint64_t flags,
           std::shared_ptr<picture_converter> converter);
    ~ffmpeg() override;
    ffmpeg(const ffmpeg&) = delete;
    ffmpeg& operator=(const ffmpeg&) = delete;

    bool prepare(video_format& out, const video_format& in, const uint8_t* data,
                 int64_t size) override;
    bool process(video_format& out, const video_format& destination, uint8_t* buffer,
                 int64_t pitch) override;

    // The frame that `process` would convert (tests and benchmarks).
    const AVFrame* current_frame() const { return frame_; }
    size_t queued() const { return count_; }

    uint8_t unusable = 1;
    // Pictures sent and not yet returned are remembered at most this many.
    static constexpr size_t queue_limit = 64;

private:
    struct entry {
        bool used = false;
        int64_t key = 0;
        int64_t timecode = 0;
        int64_t timestamp = 0;
        std::string metadata;
    };

    bool set_extra_data(const uint8_t* data, size_t size);
    bool receive(video_format& out, const video_format& format);
    void push_entry(int64_t key, const video_format& in);
    void pop_entry();

    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<entry> queue_;  // a ring, oldest at head_
    size_t head_ = 0;
    size_t count_ = 0;
    int64_t next_key_ = 0;
    std::string current_metadata_;  // the text the last output format points to
    std::vector<uint8_t> payload_;   // a padded copy of the packet's payload
    std::shared_ptr<picture_converter> converter_;
};

}  // namespace Processing::VYN::Codecs::details::video_codec_impl
