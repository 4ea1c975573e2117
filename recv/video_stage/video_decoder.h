#pragma once
// The receiver's decoder: a codec holder for the stream, and a second holder
// that shows the placeholder picture, at the stream's frame rate, while the
// stream cannot be decoded.
#include "codecs/framework/codec_interface.h"
#include "codecs/framework/video_codec.h"

#include <memory>

namespace vyn::reference::recv {

namespace Codecs = Processing::VYN::Codecs;

class video_decoder : public Codecs::codec_interface::video {
public:
    // `factory` empty: the library's codec factory.
    video_decoder(uint64_t flags, Codecs::name_value_list options,
                  Codecs::video_codec::factory_fn factory = {});

    bool prepare(Codecs::video_format& out, const Codecs::video_format& in, const uint8_t* data,
                 int64_t size) override;
    bool process(Codecs::video_format& out, const Codecs::video_format& destination,
                 uint8_t* buffer, int64_t pitch) override;

    bool showing_placeholder() const { return fallback_ != nullptr; }

private:
    uint64_t flags_;
    Codecs::name_value_list options_;
    Codecs::video_codec::factory_fn factory_;
    Codecs::video_codec primary_;
    Codecs::video_format last_input_;
    Codecs::video_format placeholder_;
    std::unique_ptr<Codecs::video_codec> fallback_;
};

}  // namespace vyn::reference::recv
