#pragma once
// One received audio stream's decoder: keeps the codec made for the current
// FourCC, channel count and sample rate, and asks the factory again when one
// of them changes. A format no decoder took stays refused, without a new
// attempt, until one of the three changes.
#include "codecs/framework/codec_interface.h"

#include <cstdint>
#include <functional>

namespace Processing::VYN::Codecs {

// The receiver's preset output and the template of every result: "FLTp",
// 2 channels, 48000 Hz, no samples.
audio_format default_planar_float_format();

class audio_codec {
public:
    using factory_fn =
        std::function<audio_codec_ptr(const audio_format&, const uint8_t*, int64_t, uint64_t)>;

    // An empty `factory` means the library's factory.
    explicit audio_codec(uint64_t flags = 0, factory_fn factory = {});
    audio_codec(audio_codec&& other) noexcept;
    audio_codec& operator=(audio_codec&& other) noexcept;

    // `out` becomes the first block the codec can deliver, or all zero.
    bool prepare(audio_format& out, const audio_format& in, const uint8_t* data, int64_t size);
    // Fills `destination` (planar rows `channel_stride` bytes apart); `out`
    // becomes the next block or all zero, and is untouched on failure.
    bool process(audio_format& out, const audio_format& destination, uint8_t* buffer,
                 int64_t channel_stride);
    void reset();

    bool has_codec() const { return codec_ != nullptr; }
    uint64_t flags() const { return flags_; }

private:
    audio_codec_ptr make(const audio_format& in, const uint8_t* data, int64_t size, uint64_t flags);
    void remember(const audio_format& in);

    audio_format format_ = audio_format::empty();
    audio_codec_ptr codec_;
    uint64_t flags_;
    factory_fn factory_;
};

}  // namespace Processing::VYN::Codecs
