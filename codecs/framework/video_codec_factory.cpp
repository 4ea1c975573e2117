/*
 * Tries the makers in table order and returns the first codec that reports itself usable, or null
 * when two passes find none. Both passes share one list of rejected codecs.
 */
#include "codecs/framework/video_codec_factory.h"

#include <vector>

namespace Processing::VYN::Codecs {
namespace {

video_codec_ptr first_usable(const video_codec_candidates& candidates, const video_format& in,
                             const uint8_t* data, int64_t size, uint64_t flags,
                             const name_value_list& options,
                             std::vector<video_codec_ptr>& rejected) {
    for (video_codec_maker make : candidates) {
        if (make == nullptr) continue;
        // Reset for each maker, because one that returns null may not write it.
        bool usable = false;
        video_codec_ptr codec = make(in, data, size, flags, options, usable);
        if (codec && usable) return codec;
        // Moved into the caller's list, so its destructor does not run between two attempts.
        if (codec) rejected.push_back(std::move(codec));
    }
    return {};
}

}  // namespace

video_codec_ptr make_video_codec(const video_codec_candidates& candidates, const video_format& in,
                                 const uint8_t* data, int64_t size, uint64_t flags,
                                 const name_value_list& options) {
    std::vector<video_codec_ptr> rejected;
    video_codec_ptr codec = first_usable(candidates, in, data, size, flags, options, rejected);
    // Flags of 0x104 are retried as 4. With 0 or 4 a second pass would only repeat the first, so
    // it is skipped.
    if (!codec && (flags & ~uint64_t(decoder_licensed)) != 0)
        codec = first_usable(candidates, in, data, size, flags & decoder_licensed, options, rejected);
    return codec;
}

video_codec_ptr make_video_codec(const video_format& in, const uint8_t* data, int64_t size,
                                 uint64_t flags, const name_value_list& options) {
    return make_video_codec(default_video_codec_candidates(), in, data, size, flags, options);
}

}  // namespace Processing::VYN::Codecs
