#pragma once
// "A264" and "AEVC" frames: one H.264 or HEVC stream (the packet header's
// FourCC says which) of pictures twice the frame's height, colour on top and
// alpha as the luma of the bottom half. The stream is decoded by one inner
// codec holder as a double-height picture, which is then split into colour
// and alpha in the layout the caller asks for: "UYVA" (8-bit) or "PA16"
// (deeper) by nature, also UYVY, RGBA/RGBX and BGRA/BGRX from both, NV12
// from 8-bit pictures and P216 from deeper ones (narrowed to their high
// bytes for the 8-bit layouts).
//
// Each output carries the aspect ratio of the frame it came from, matched by
// the frame's times, so that frames giving no picture leave nothing behind.
#include "codecs/framework/codec_interface.h"
#include "codecs/framework/video_codec.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace Processing::VYN::Codecs::details::video_codec_impl {

class codec_h264_hevc_alpha : public codec_interface::video {
public:
    static constexpr size_t aspect_limit = 64;  // frames handed in and not yet out

    codec_h264_hevc_alpha(const video_format& in, uint64_t flags);
    // With a given factory for the inner holder (tests).
    codec_h264_hevc_alpha(const video_format& in, uint64_t flags, video_codec::factory_fn inner);

    bool prepare(video_format& out, const video_format& in, const uint8_t* data,
                 int64_t size) override;
    bool process(video_format& out, const video_format& destination, uint8_t* buffer,
                 int64_t pitch) override;

    size_t pending_aspects() const { return aspects_.size(); }

    uint8_t unusable = 1;

private:
    struct aspect_entry {
        int64_t timecode;
        int64_t timestamp;
        float aspect;
    };

    void adjust(video_format& out);
    bool write_8bit(const video_format& destination, uint8_t* buffer, int64_t pitch);
    bool write_16bit(const video_format& destination, uint8_t* buffer, int64_t pitch);

    bool high_bit_depth_ = false;
    std::vector<uint8_t> work_;
    std::vector<uint8_t> rgb_buffer_;  // 8-bit colour and alpha of 16-bit pictures, for RGB outputs
    video_codec inner_;
    std::deque<aspect_entry> aspects_;
};

}  // namespace Processing::VYN::Codecs::details::video_codec_impl
