/*
 * Keeps one codec across frames of the same shape and rebuilds it when the shape changes. prepare
 * must succeed before process has a codec to work with, and reset forgets both codec and shape.
 */
#include "codecs/framework/video_codec.h"

#include "codecs/framework/video_codec_factory.h"

namespace Processing::VYN::Codecs {

video_codec::video_codec(uint64_t flags, name_value_list options, factory_fn factory)
    : flags_(flags), options_(std::move(options)), factory_(std::move(factory)) {}

video_codec_ptr video_codec::make(const video_format& in, const uint8_t* data, int64_t size,
                                  uint64_t flags) {
    if (factory_) return factory_(in, data, size, flags, options_);
    return make_video_codec(in, data, size, flags, options_);
}

bool video_codec::prepare(video_format& out, const video_format& in, const uint8_t* data,
                          int64_t size) {
    if (in.same_shape(format_)) {
        // A failed frame does not drop the codec, so the next one can still succeed. A null codec
        // means this shape was refused earlier.
        if (codec_ && codec_->prepare(out, in, data, size)) return true;
        out = video_format::empty();
        return false;
    }
    codec_.reset();
    format_ = video_format::empty();
    codec_ = make(in, data, size, flags_);
    // Stored before the outcome is known, which is how a refusal is remembered.
    format_ = in;
    format_.metadata = nullptr;  // borrowed text of one frame
    if (codec_ && codec_->prepare(out, in, data, size)) return true;
    codec_.reset();
    // Also covers a codec that was built but failed its first prepare.
    if (flags_ != 0) {
        codec_ = make(in, data, size, 0);
        if (codec_ && codec_->prepare(out, in, data, size)) return true;
        codec_.reset();
    }
    out = video_format::empty();
    return false;
}

bool video_codec::process(video_format& out, const video_format& destination, uint8_t* buffer,
                          int64_t pitch) {
    if (!codec_) return false;
    // A local result leaves `out` unchanged on failure.
    video_format next;
    const bool ok = codec_->process(next, destination, buffer, pitch);
    if (ok) out = next;
    return ok;
}

void video_codec::reset() {
    codec_.reset();
    format_ = video_format::empty();
}

}  // namespace Processing::VYN::Codecs
