/*
 * Keeps one decoder alive for as long as the incoming format stays the same and replaces it when
 * the format changes. prepare compares the input with the remembered format, builds a codec
 * through make if needed, and hands it the packet; process then takes samples from that same
 * codec. A null codec_ beside a remembered format marks a refused format.
 */
#include "codecs/audio/audio_codec.h"

#include "codecs/audio/audio_codec_factory.h"

#include <utility>

namespace Processing::VYN::Codecs {

audio_format default_planar_float_format() { return audio_format{}; }

audio_codec::audio_codec(uint64_t flags, factory_fn factory)
    : flags_(flags), factory_(std::move(factory)) {}

audio_codec::audio_codec(audio_codec&& other) noexcept
    : format_(other.format_),
      codec_(std::move(other.codec_)),
      flags_(other.flags_),
      factory_(std::move(other.factory_)) {
    // The source forgets its format along with its codec, so it does not look like a stream whose
    // format was refused.
    other.format_ = audio_format::empty();
    other.flags_ = 0;
}

audio_codec& audio_codec::operator=(audio_codec&& other) noexcept {
    if (this != &other) {
        format_ = other.format_;
        codec_ = std::move(other.codec_);
        flags_ = other.flags_;
        factory_ = std::move(other.factory_);
        other.format_ = audio_format::empty();
        other.flags_ = 0;
    }
    return *this;
}

audio_codec_ptr audio_codec::make(const audio_format& in, const uint8_t* data, int64_t size,
                                  uint64_t flags) {
    if (factory_) return factory_(in, data, size, flags);
    return make_audio_codec(in, data, size, flags);
}

void audio_codec::remember(const audio_format& in) {
    format_ = in;
    format_.metadata = nullptr;  // borrowed text of one frame
}

bool audio_codec::prepare(audio_format& out, const audio_format& in, const uint8_t* data,
                          int64_t size) {
    if (in.fourcc == format_.fourcc && in.channels == format_.channels &&
        in.sample_rate == format_.sample_rate) {
        // A packet that fails here does not discard the codec, so the next packet of the same
        // format goes to the same decoder with its state kept.
        if (codec_ && codec_->prepare(out, in, data, size)) return true;
        out = audio_format::empty();
        return false;
    }
    codec_.reset();
    format_ = audio_format::empty();
    codec_ = make(in, data, size, flags_);
    // Remembered before the outcome is known, so a failure below is recorded too.
    remember(in);
    if (codec_ && codec_->prepare(out, in, data, size)) return true;
    codec_.reset();
    // The factory judges only construction; this second attempt also covers a codec that was built
    // but refused its first packet. It passes 0, so even the bit the factory's own retry keeps is
    // dropped.
    if (flags_ != 0) {
        codec_ = make(in, data, size, 0);
        remember(in);
        if (codec_ && codec_->prepare(out, in, data, size)) return true;
        codec_.reset();
    }
    out = audio_format::empty();
    return false;
}

bool audio_codec::process(audio_format& out, const audio_format& destination, uint8_t* buffer,
                          int64_t channel_stride) {
    if (!codec_) return false;
    // The codec writes into a local copy, which reaches `out` only on success.
    audio_format next = default_planar_float_format();
    const bool ok = codec_->process(next, destination, buffer, channel_stride);
    if (ok) out = next;
    return ok;
}

void audio_codec::reset() {
    codec_.reset();
    format_ = audio_format::empty();
}

}  // namespace Processing::VYN::Codecs
