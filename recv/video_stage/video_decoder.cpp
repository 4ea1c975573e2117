/*
 * Decodes a stream through one codec holder and switches to a second one, fed with the placeholder
 * picture, when the first cannot prepare the input. prepare makes that choice and process follows
 * it, so process must come after the prepare whose picture it delivers.
 */
#include "recv/video_stage/video_decoder.h"

#include "recv/video_stage/placeholder_picture.h"

#include <limits>

namespace vyn::reference::recv {

video_decoder::video_decoder(uint64_t flags, Codecs::name_value_list options,
                             Codecs::video_codec::factory_fn factory)
    : flags_(flags),
      options_(std::move(options)),
      factory_(std::move(factory)),
      primary_(flags_, options_, factory_),
      placeholder_(placeholder_format()) {}

bool video_decoder::prepare(Codecs::video_format& out, const Codecs::video_format& in,
                            const uint8_t* data, int64_t size) {
    // While the placeholder is shown, the stream's own codec is tried again only when the input's
    // shape changes; further messages of a failed shape go straight to the placeholder.
    if (!in.same_shape(last_input_)) {
        last_input_ = in;
        // The metadata belongs to the caller's message, so the kept copy must not hold on to it.
        last_input_.metadata = nullptr;
        if (primary_.prepare(out, in, data, size)) {
            fallback_.reset();
            return true;
        }
        if (!fallback_) fallback_ = std::make_unique<Codecs::video_codec>(flags_, options_, factory_);
    }
    if (!fallback_) return primary_.prepare(out, in, data, size);

    // The placeholder runs at the stream's rate: one picture per field.
    Codecs::video_format f = placeholder_;
    // Doubled in 64 bits so that the clamp sees the true value; 30000/1001 with single fields
    // becomes 60000/1001.
    int64_t n = in.frame_rate_n;
    if (Codecs::is_single_field(in.frame_format)) n *= 2;
    if (n > std::numeric_limits<int32_t>::max()) n = std::numeric_limits<int32_t>::max();
    f.frame_rate_n = int32_t(n);
    f.frame_rate_d = in.frame_rate_d;
    f.reserved = in.reserved;
    // Keep the stream's times on the pictures shown in its place.
    f.timecode = in.timecode;
    f.timestamp = in.timestamp;
    f.metadata = in.metadata;
    const std::span<const uint8_t> picture = placeholder_picture();
    return fallback_->prepare(out, f, picture.data(), int64_t(picture.size()));
}

bool video_decoder::process(Codecs::video_format& out, const Codecs::video_format& destination,
                            uint8_t* buffer, int64_t pitch) {
    if (fallback_) return fallback_->process(out, destination, buffer, pitch);
    return primary_.process(out, destination, buffer, pitch);
}

}  // namespace vyn::reference::recv
