#include "codecs/audio/audio_codec.h"
#include "recv/receiver/audio_stage.h"

namespace vyn::reference::recv {

namespace {

// The library's audio codec holder behind the decoder interface: it makes
// the codec for each FourCC, channel count and rate itself.
class library_audio_decoder final : public Processing::VYN::Codecs::codec_interface::audio {
public:
    bool prepare(Processing::VYN::Codecs::audio_format& out, const Processing::VYN::Codecs::audio_format& in,
                 const std::uint8_t* data, std::int64_t size) override {
        return holder_.prepare(out, in, data, size);
    }
    bool process(Processing::VYN::Codecs::audio_format& out, const Processing::VYN::Codecs::audio_format& destination,
                 std::uint8_t* buffer, std::int64_t channel_stride) override {
        return holder_.process(out, destination, buffer, channel_stride);
    }

private:
    Processing::VYN::Codecs::audio_codec holder_;
};

}  // namespace

audio_decoder_ptr make_library_audio_decoder() { return std::make_unique<library_audio_decoder>(); }

}  // namespace vyn::reference::recv
