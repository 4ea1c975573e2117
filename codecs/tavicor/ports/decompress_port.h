#pragma once
// The Tavicor decoder behind the common codec interface: a Tavicor bitstream
// into UYVY, UYVA, P216 or PA16, or through the output kernels into BGRA,
// BGRX, RGBA, RGBX or "RGB ". The caller's input is only read.
#include "codecs/framework/codec_interface.h"
#include "codecs/tavicor/decoder/tqc_decoder.h"

#include <cstdint>
#include <vector>

namespace Processing::VYN::Codecs::details::video_codec_impl::tavicor {

class decompress_port : public codec_interface::video {
public:
    decompress_port(const video_format& in, const uint8_t* data, int64_t size);
    ~decompress_port() override;
    decompress_port(const decompress_port&) = delete;
    decompress_port& operator=(const decompress_port&) = delete;

    bool prepare(video_format& out, const video_format& in, const uint8_t* data,
                 int64_t size) override;
    bool process(video_format& out, const video_format& destination, uint8_t* buffer,
                 int64_t pitch) override;

    uint8_t unusable = 1;

private:
    void destroy_decoder();
    bool decode(const video_format& destination, uint8_t* buffer, int64_t pitch);

    uint8_t alpha_ = 0;
    vyn::tavicor::tqc_decoder decoder_{};
    bool decoder_created_ = false;
    uint32_t decoder_fourcc_ = 0;
    uint32_t decoder_new_framing_ = 0;
    const uint8_t* pending_ = nullptr;
    int64_t pending_size_ = 0;
    video_format stored_ = video_format::empty();
};

}  // namespace Processing::VYN::Codecs::details::video_codec_impl::tavicor

namespace Processing::VYN::Codecs {

// The factory's first candidate; possibly flagged not usable.
std::shared_ptr<details::video_codec_impl::tavicor::decompress_port> make_decompress_port(
    const video_format& in, const uint8_t* data, int64_t size);

}  // namespace Processing::VYN::Codecs
