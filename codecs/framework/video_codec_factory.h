#pragma once
// Builds the first codec, in a fixed order, whose constructor accepts an
// input. Each candidate slot holds a maker; a slot whose codec is not part of
// this build is empty and skipped.
#include "codecs/framework/codec_interface.h"

#include <array>
#include <cstdint>
#include <utility>

namespace Processing::VYN::Codecs {

// Decoder flags handed to the factory.
enum decoder_flag : uint64_t {
    decoder_hardware = 1,
    decoder_software = 2,
    decoder_licensed = 4,  // the only bit a candidate tests, and the one kept on retry
    // Asked for by a sender's holder only: uncompressed frames whose metadata
    // asks for Tavicor or H.264 compression are encoded. Frames a receiver got
    // from the network are never encoded, whatever their metadata says.
    codec_encoding_wanted = 0x100,
};

enum class video_codec_slot : int {
    tavicor_decompress = 0,
    tavicor_compress,
    decode_h264,
    encode_h264,
    ffmpeg,
    h264_hevc_alpha,
};
inline constexpr int video_codec_slot_count = 6;

// Builds one candidate for the input; `usable` receives the negation of the
// codec's unusable flag. May return null when it builds nothing.
using video_codec_maker = video_codec_ptr (*)(const video_format& in, const uint8_t* data,
                                              int64_t size, uint64_t flags,
                                              const name_value_list& options, bool& usable);

using video_codec_candidates = std::array<video_codec_maker, video_codec_slot_count>;

// The library's candidates, in factory order.
const video_codec_candidates& default_video_codec_candidates();

// The factory over a given candidate list: the first usable codec; when none
// accepts and the flags hold a bit other than `decoder_licensed`, once more
// with only that bit kept. Rejected candidates live until it returns.
video_codec_ptr make_video_codec(const video_codec_candidates& candidates, const video_format& in,
                                 const uint8_t* data, int64_t size, uint64_t flags,
                                 const name_value_list& options);

video_codec_ptr make_video_codec(const video_format& in, const uint8_t* data, int64_t size,
                                 uint64_t flags, const name_value_list& options = {});

// Helper for makers: constructs with the shared allocation and reads the flag.
template <class Codec, class... Args>
video_codec_ptr construct_candidate(bool& usable, Args&&... args) {
    auto codec = std::make_shared<Codec>(std::forward<Args>(args)...);
    usable = !codec->unusable;
    return codec;
}

}  // namespace Processing::VYN::Codecs
