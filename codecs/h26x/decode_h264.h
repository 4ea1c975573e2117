#pragma once
// The H.264/HEVC decoder over the platform video decoder: each received frame
// (packet header, Annex B payload, extra data) becomes one sample of
// length-prefixed slices; parameter sets in front of a slice renew the format
// description and, when the session cannot take it, the session. Pictures
// come back under their own frame's reference, keep that frame's timing and
// metadata, and wait in order for `process`, which converts them.
#include "codecs/framework/codec_interface.h"
#include "codecs/h26x/bitstream.h"
#include "codecs/h26x/picture_conversion.h"
#include "platform/video_decode/video_decode_platform.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <memory>
#include <string>
#include <vector>

namespace Processing::VYN::Codecs::details::video_codec_impl {

namespace pvd = vyn::platform::video_decode;

class decode_h264 : public codec_interface::video {
public:
    // The library's platform (libavcodec) and converter.
    decode_h264(const video_format& in, const uint8_t* data, int64_t size);
    // A given platform and converter (either null: unusable).
    decode_h264(const video_format& in, const uint8_t* data, int64_t size,
                std::shared_ptr<pvd::decode_platform> platform,
                std::shared_ptr<picture_converter> converter);
    ~decode_h264() override;
    decode_h264(const decode_h264&) = delete;
    decode_h264& operator=(const decode_h264&) = delete;

    bool prepare(video_format& out, const video_format& in, const uint8_t* data,
                 int64_t size) override;
    bool process(video_format& out, const video_format& destination, uint8_t* buffer,
                 int64_t pitch) override;

    // Takes the next waiting picture as `process` does, without converting it;
    // it stays valid until the next call. Null when none waits.
    const pvd::picture* take_picture(video_format& out);

    uint8_t unusable = 1;

private:
    struct pending_frame {
        bool used = false;
        int64_t key = 0;
        video_format format;
        std::string metadata;
    };
    struct decoded_picture {
        pvd::picture* image = nullptr;
        video_format format;
        std::string metadata;
    };

    static void on_output(void* context, int64_t frame, int32_t status, uint32_t info_flags,
                          pvd::picture* image);
    void on_decoded_picture(int64_t frame, int32_t status, uint32_t info_flags, pvd::picture* image);
    bool create_session();
    bool recreate_session();
    bool update_format_description(const h26x::parameter_sets& sets);
    bool decode_nal_units(const video_format& in, const uint8_t* data, uint64_t size);
    bool submit_sample(const video_format& in);
    void describe_next_picture(video_format& out) const;
    bool deliver_picture(const video_format& destination, uint8_t* buffer, int64_t stride);
    void release_current();
    bool pop_front_into_current();
    pending_frame& pending_slot();
    void set_pixel_aspect(uint32_t horizontal, uint32_t vertical);

    h26x::nal_unit_buffer sample_;
    uint32_t codec_fourcc_ = 0;
    std::shared_ptr<pvd::decode_platform> platform_;
    std::shared_ptr<picture_converter> converter_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool interlaced_ = false;
    bool high_bit_depth_ = false;
    uint32_t horizontal_spacing_ = 1;
    uint32_t vertical_spacing_ = 1;
    int32_t frame_rate_n_ = 30000;
    int32_t frame_rate_d_ = 1001;
    pvd::format_description_ptr description_;
    std::unique_ptr<pvd::decode_session> session_;
    int64_t next_frame_ = 0;  // reference of the next submitted sample
    std::vector<pending_frame> pending_;
    // Waiting pictures: a ring, oldest at `head_`.
    std::vector<decoded_picture> queue_;
    size_t head_ = 0;
    size_t count_ = 0;
    decoded_picture current_;
    AVFrame source_{};  // the record handed to the converter
};

}  // namespace Processing::VYN::Codecs::details::video_codec_impl
