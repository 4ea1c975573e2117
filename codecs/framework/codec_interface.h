#pragma once
// The two-call shape of every codec: prepare takes one input and says what
// process will deliver; process writes it into memory chosen by the caller.
//
// Implementations carry a one-byte `unusable` member that their constructor
// sets first and clears only when it accepts the input it was built for; the
// factory reads it right after construction. Constructors never fail
// otherwise. The input bytes are never written by a codec.
#include "codecs/framework/video_format.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Processing::VYN::Codecs {

struct name_value {
    std::string name;
    int32_t value = 0;
    bool operator==(const name_value&) const = default;
};
using name_value_list = std::vector<name_value>;

namespace codec_interface {

class video {
public:
    virtual ~video() = default;
    // `out` starts at the defaults; false means the input was not taken and
    // `out` is empty. The input must stay valid until the next call.
    virtual bool prepare(video_format& out, const video_format& in, const uint8_t* data,
                         int64_t size) = 0;
    // `destination` is the announced descriptor with the FourCC the caller
    // wants; `pitch` is the first plane's row distance, or the capacity for
    // compressed output. On return `out` describes a further pending output,
    // or is empty.
    virtual bool process(video_format& out, const video_format& destination, uint8_t* buffer,
                         int64_t pitch) = 0;
};

class audio {
public:
    virtual ~audio() = default;
    virtual bool prepare(audio_format& out, const audio_format& in, const uint8_t* data,
                         int64_t size) = 0;
    virtual bool process(audio_format& out, const audio_format& destination, uint8_t* buffer,
                         int64_t pitch) = 0;
};

}  // namespace codec_interface

using video_codec_ptr = std::shared_ptr<codec_interface::video>;
using audio_codec_ptr = std::shared_ptr<codec_interface::audio>;

}  // namespace Processing::VYN::Codecs
