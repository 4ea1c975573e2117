#pragma once
// AAC audio (FourCC 0x000000FF behind the compressed packet header) decoded
// into planar float through the FFmpeg found at run time, decoder "aac".
// Each prepare sends one packet; the caller's process calls drain the frames
// FFmpeg has ready. A frame takes the timecode and timestamp of the packet
// whose decoding time it carries; each packet's times are used once.
#include "codecs/ffmpeg/ffmpeg_loading.h"
#include "codecs/framework/codec_interface.h"

#include <cstdint>
#include <vector>

#include "core/memory/ring_queue.h"

namespace Processing::VYN::Codecs::details::audio_codec_impl {

class ffmpeg : public codec_interface::audio, public ffmpeg_dynamic_loading {
public:
    static constexpr int32_t max_channels = 64;
    static constexpr size_t timing_limit = 64;  // packets sent and not yet matched

    ffmpeg(const audio_format& in, const uint8_t* data, int64_t size);
    ~ffmpeg() override;
    ffmpeg(const ffmpeg&) = delete;
    ffmpeg& operator=(const ffmpeg&) = delete;

    bool prepare(audio_format& out, const audio_format& in, const uint8_t* data,
                 int64_t size) override;
    bool process(audio_format& out, const audio_format& destination, uint8_t* buffer,
                 int64_t channel_stride) override;

    // The name of the FFmpeg decoder in use; null when unusable.
    const char* decoder_name() const;
    size_t timings() const { return timing_.size(); }

    uint8_t unusable = 1;

private:
    struct timing {
        int64_t dts;
        int64_t timecode;
        int64_t timestamp;
    };

    bool set_extra_data(const uint8_t* data, size_t size);
    bool receive(audio_format& out, const audio_format& base);
    bool convert(uint8_t* buffer, int64_t channel_stride) const;

    AVCodecContext* context_ = nullptr;
    AVCodecParameters* parameters_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    vyn::reference::ring_queue<timing> timing_{timing_limit};
    std::vector<uint8_t> payload_;  // the packet with FFmpeg's zeroed padding
};

}  // namespace Processing::VYN::Codecs::details::audio_codec_impl
