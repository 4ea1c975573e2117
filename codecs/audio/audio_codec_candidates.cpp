/*
 * Adapts the constructors of four decoders to the one function signature the factory calls, and
 * lists them in a table indexed by slot. Each adapter passes on just the arguments its decoder
 * takes and reports through `usable` whether the built object accepted the input.
 */
#include "codecs/audio/audio_codec_factory.h"
#include "codecs/audio/at_aac_codec.h"
#include "codecs/audio/ffmpeg_aac_decoder.h"
#include "codecs/audio/fowt_decoder.h"
#include "codecs/audio/opus_decoder.h"

namespace Processing::VYN::Codecs {
namespace {

namespace impl = details::audio_codec_impl;

audio_codec_ptr fowt(const audio_format& in, const uint8_t*, int64_t, uint64_t, bool& usable) {
    return construct_audio_candidate<impl::vyn_audio>(usable, in);
}

audio_codec_ptr opus(const audio_format& in, const uint8_t*, int64_t, uint64_t, bool& usable) {
    return construct_audio_candidate<impl::opus>(usable, in);
}

// The one adapter that forwards the flags; the others ignore them, so a retry with fewer flags can
// change only this candidate's answer.
audio_codec_ptr platform_aac(const audio_format& in, const uint8_t* data, int64_t size,
                             uint64_t flags, bool& usable) {
    return construct_audio_candidate<impl::at_aac_codec>(usable, in, data, size, flags);
}

audio_codec_ptr ffmpeg_aac(const audio_format& in, const uint8_t* data, int64_t size, uint64_t,
                           bool& usable) {
    return construct_audio_candidate<impl::ffmpeg>(usable, in, data, size);
}

}  // namespace

const audio_codec_candidates& default_audio_codec_candidates() {
    static const audio_codec_candidates table = [] {
        // Value-initialised, so a slot left unassigned is null, which the factory skips.
        audio_codec_candidates t{};
        t[int(audio_codec_slot::fowt)] = &fowt;
        t[int(audio_codec_slot::opus)] = &opus;
        t[int(audio_codec_slot::platform_aac)] = &platform_aac;
        t[int(audio_codec_slot::ffmpeg_aac)] = &ffmpeg_aac;
        return t;
    }();
    return table;
}

}  // namespace Processing::VYN::Codecs
