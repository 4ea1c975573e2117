#pragma once
// FFmpeg's bit readers read past the end of a packet: a decoder hands it a
// copy followed by zeroed padding. The copy lives in the caller's storage,
// which grows only past its capacity; `expected` (the largest packet the
// stream may carry) sizes it once, so that a steady stream never grows it.
#include "codecs/ffmpeg/ffmpeg_loading.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Processing::VYN::Codecs::details {

// Points packet's data and size at the padded copy of `size` bytes.
void ffmpeg_point_at_padded_copy(AVPacket& packet, std::vector<uint8_t>& storage, const uint8_t* data, size_t size,
                                 size_t expected = 0);

}  // namespace Processing::VYN::Codecs::details
