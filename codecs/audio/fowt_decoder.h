#pragma once
// Decoder of the compact float layout "fowt": per channel a 32-bit float
// scale (0.0 marks a silent channel), then for each sample index one signed
// 16-bit value of every non-silent channel. Value v of channel c decodes to
// scale[c] / 32767 * v. One input frame gives one planar-float block.
#include "codecs/framework/codec_interface.h"

#include <cstdint>

namespace Processing::VYN::Codecs::details::audio_codec_impl {

class vyn_audio : public codec_interface::audio {
public:
    explicit vyn_audio(const audio_format& in);

    // Refuses a frame shorter than its layout, or with fewer than one
    // channel or a negative sample count.
    bool prepare(audio_format& out, const audio_format& in, const uint8_t* data,
                 int64_t size) override;
    bool process(audio_format& out, const audio_format& destination, uint8_t* buffer,
                 int64_t channel_stride) override;

    // Bytes a frame of this shape needs, or -1 when the shape is invalid or
    // the scale table does not fit in `size`.
    static int64_t layout_size(const uint8_t* data, int64_t size, int32_t channels,
                               int32_t samples);

    uint8_t unusable = 1;

private:
    const uint8_t* data_ = nullptr;
    int64_t size_ = 0;
    audio_format in_ = audio_format::empty();
};

}  // namespace Processing::VYN::Codecs::details::audio_codec_impl
