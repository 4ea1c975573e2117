#pragma once
// Holds one codec for the current input format and asks the factory again
// when the FourCC, width or height changes. A refused format stays
// remembered, so its later frames are refused without a new attempt.
#include "codecs/framework/codec_interface.h"

#include <cstdint>
#include <functional>

namespace Processing::VYN::Codecs {

class video_codec {
public:
    using factory_fn = std::function<video_codec_ptr(const video_format&, const uint8_t*, int64_t,
                                                     uint64_t, const name_value_list&)>;

    // An empty `factory` means the library's factory.
    explicit video_codec(uint64_t flags = 0, name_value_list options = {}, factory_fn factory = {});

    bool prepare(video_format& out, const video_format& in, const uint8_t* data, int64_t size);
    bool process(video_format& out, const video_format& destination, uint8_t* buffer, int64_t pitch);
    void reset();

    bool has_codec() const { return codec_ != nullptr; }
    uint64_t flags() const { return flags_; }
    const name_value_list& options() const { return options_; }

private:
    video_codec_ptr make(const video_format& in, const uint8_t* data, int64_t size, uint64_t flags);

    video_format format_ = video_format::empty();
    video_codec_ptr codec_;
    uint64_t flags_;
    name_value_list options_;
    factory_fn factory_;
};

}  // namespace Processing::VYN::Codecs
