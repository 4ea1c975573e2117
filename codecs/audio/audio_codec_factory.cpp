/*
 * Tries decoder candidates in slot order and returns the first that reports itself usable, or
 * null. A table can be passed in; the shorter overload uses the default one.
 */
#include "codecs/audio/audio_codec_factory.h"

namespace Processing::VYN::Codecs {
namespace {

audio_codec_ptr first_usable(const audio_codec_candidates& candidates, const audio_format& in,
                             const uint8_t* data, int64_t size, uint64_t flags) {
    if (in.fourcc == fourcc::fowt) {
        audio_codec_maker make = candidates[int(audio_codec_slot::fowt)];
        bool usable = false;
        audio_codec_ptr codec = make ? make(in, data, size, flags, usable) : nullptr;
        // A null return here ends the pass: the loop below is not reached for this FourCC.
        return usable ? codec : nullptr;
    }
    for (int slot = int(audio_codec_slot::opus); slot < audio_codec_slot_count; ++slot) {
        audio_codec_maker make = candidates[slot];
        if (make == nullptr) continue;
        // Both locals live for one turn of the loop, which is what releases a refused codec before
        // the next is made.
        bool usable = false;
        audio_codec_ptr codec = make(in, data, size, flags, usable);
        if (codec && usable) return codec;
    }
    return nullptr;
}

}  // namespace

audio_codec_ptr make_audio_codec(const audio_codec_candidates& candidates, const audio_format& in,
                                 const uint8_t* data, int64_t size, uint64_t flags) {
    audio_codec_ptr codec = first_usable(candidates, in, data, size, flags);
    // With flags 5 the first pass sees 5 and the second 4. With flags 4 a second pass would repeat
    // the first, so there is none.
    if (!codec && (flags & ~uint64_t(audio_kept_on_retry)) != 0)
        codec = first_usable(candidates, in, data, size, flags & audio_kept_on_retry);
    return codec;
}

audio_codec_ptr make_audio_codec(const audio_format& in, const uint8_t* data, int64_t size,
                                 uint64_t flags) {
    return make_audio_codec(default_audio_codec_candidates(), in, data, size, flags);
}

}  // namespace Processing::VYN::Codecs
