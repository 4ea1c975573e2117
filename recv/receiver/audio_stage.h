#pragma once
// Turns a receiver's audio messages into frames whose buffers come from the
// receiver's audio allocator: decoded to planar float, or handed through
// compressed when the receiver was created for audio passthrough. Gives every
// frame a timestamp. Runs on the receiver's audio thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "codecs/framework/codec_interface.h"
#include "vyn.h"

namespace vyn::reference {
class stream_buffer;
}

namespace vyn::protocol {
struct audio_header;
}

namespace vyn::reference::recv {

class receiver_context;

// Limits of a received audio message's counts.
inline constexpr std::int32_t max_audio_channels = 64;
inline constexpr std::int32_t max_audio_samples = 1 << 20;
inline constexpr std::int32_t max_audio_rate = 1000000;

// Counts a receiver accepts: positive and within the limits above.
bool audio_counts_acceptable(const protocol::audio_header& h);

// The decoder of one stream: prepare with a source, then pull blocks.
using audio_decoder_ptr = std::unique_ptr<Processing::VYN::Codecs::codec_interface::audio>;
using audio_decoder_factory = std::function<audio_decoder_ptr()>;

class audio_stage {
public:
    // An empty factory takes the library's audio codec holder.
    explicit audio_stage(receiver_context& context, audio_decoder_factory factory = {});
    ~audio_stage();
    audio_stage(const audio_stage&) = delete;
    audio_stage& operator=(const audio_stage&) = delete;

    // True with `frame` filled (its buffer and text are the caller's).
    bool decode_packet(const stream_buffer& message, VYNlib_audio_frame_v3_t& frame);
    // The next block of the last message.
    bool decode_pending(VYNlib_audio_frame_v3_t& frame);
    // Moves a repeated timestamp on by the frame's duration.
    void fix_timestamp(VYNlib_audio_frame_v3_t& frame);

private:
    bool pull_block(VYNlib_audio_frame_v3_t& frame);
    bool passes(std::uint32_t fourcc) const;

    receiver_context& context_;
    audio_decoder_factory factory_;
    std::int64_t last_timestamp_ = INT64_MAX;
    std::int64_t next_timestamp_ = 0;
    audio_decoder_ptr decoder_;
    Processing::VYN::Codecs::audio_format format_;
    std::string metadata_;
    bool has_metadata_ = false;
};

// The library's decoders, through its audio codec holder.
audio_decoder_ptr make_library_audio_decoder();

}  // namespace vyn::reference::recv
