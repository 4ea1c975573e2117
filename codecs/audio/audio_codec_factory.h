#pragma once
// Builds the decoder of a received audio format: the compact float layout,
// Opus, AAC through the audio converter layer, AAC through FFmpeg, in that
// order; the first whose constructor accepts the input is kept.
#include "codecs/framework/codec_interface.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace Processing::VYN::Codecs {

// Audio codec flags.
enum audio_codec_flag : uint64_t {
    audio_no_platform_aac = 1,  // skip the audio converter layer's AAC decoder
    audio_kept_on_retry = 4,    // carried through the retry, read by no decoder
};

enum class audio_codec_slot : int { fowt = 0, opus, platform_aac, ffmpeg_aac };
inline constexpr int audio_codec_slot_count = 4;

// Builds one candidate; `usable` receives the negation of its unusable flag.
using audio_codec_maker = audio_codec_ptr (*)(const audio_format& in, const uint8_t* data,
                                              int64_t size, uint64_t flags, bool& usable);
using audio_codec_candidates = std::array<audio_codec_maker, audio_codec_slot_count>;

// The library's decoders, in factory order; an empty slot is skipped.
const audio_codec_candidates& default_audio_codec_candidates();

// "fowt" input takes the compact float decoder without trying another. When
// none accepts and the flags hold a bit other than `audio_kept_on_retry`,
// tries again with only that bit kept. A refused candidate is destroyed
// before the next is built.
audio_codec_ptr make_audio_codec(const audio_codec_candidates& candidates, const audio_format& in,
                                 const uint8_t* data, int64_t size, uint64_t flags);
audio_codec_ptr make_audio_codec(const audio_format& in, const uint8_t* data, int64_t size,
                                 uint64_t flags);

template <class Codec, class... Args>
audio_codec_ptr construct_audio_candidate(bool& usable, Args&&... args) {
    auto codec = std::make_shared<Codec>(std::forward<Args>(args)...);
    usable = !codec->unusable;
    return codec;
}

}  // namespace Processing::VYN::Codecs
