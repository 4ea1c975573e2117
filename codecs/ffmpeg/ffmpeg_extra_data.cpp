/*
 * Keeps a codec context's configuration bytes in FFmpeg-allocated memory, reusing the block while
 * the size stays the same.
 */
#include "codecs/ffmpeg/ffmpeg_extra_data.h"

#include <cstring>

namespace Processing::VYN::Codecs::details {

bool ffmpeg_set_extra_data(AVCodecContext& context, const uint8_t* data, size_t size, size_t limit) {
    const ffmpeg_state& f = ffmpeg();
    if (size > limit || !f.own_ready) return false;
    if (!context.extradata || size_t(context.extradata_size) != size) {
        auto* fresh = static_cast<uint8_t*>(f.own.av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!fresh) return false;
        // Freed only once the new block exists, so a failed allocation leaves the old extra data
        // intact. A reused block still has its zeroed padding.
        f.own.av_free(context.extradata);
        context.extradata = fresh;
        context.extradata_size = int(size);
    }
    if (size) std::memcpy(context.extradata, data, size);
    return true;
}

}  // namespace Processing::VYN::Codecs::details
