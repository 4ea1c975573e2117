#pragma once
// The largest raw AAC frame: a raw data block holds at most 6144 bits per
// channel. Decoders size their packet storage for it once.
#include <cstddef>

namespace Processing::VYN::Codecs::details::audio_codec_impl {

inline constexpr std::size_t max_aac_frame_bytes = 6144 / 8;

}  // namespace Processing::VYN::Codecs::details::audio_codec_impl
