#pragma once
// A decoding context's extra data (decoder configuration): a copy in memory
// of FFmpeg's own, which it frees with the context, followed by the zeroed
// padding its bit readers may read into. Reallocated only when the size
// changes. False for a size past `limit` or when FFmpeg has no memory.
#include "codecs/ffmpeg/ffmpeg_loading.h"

#include <cstddef>
#include <cstdint>

namespace Processing::VYN::Codecs::details {

bool ffmpeg_set_extra_data(AVCodecContext& context, const uint8_t* data, size_t size, size_t limit);

}  // namespace Processing::VYN::Codecs::details
