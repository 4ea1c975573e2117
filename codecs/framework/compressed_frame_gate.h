#pragma once
// Lets inter-coded streams through only from a keyframe on and only without
// gaps; intra and uncompressed FourCCs pass, unknown ones never do.
#include "codecs/framework/video_format.h"

#include <cstdint>

namespace Processing::VYN::Codecs {

struct compressed_frame_gate {
    video_format last_format;  // of the last accepted frame of a new format
    uint16_t last_sequence = 0;
};

bool accept_compressed_frame(compressed_frame_gate& gate, const video_format& format,
                             const uint8_t* data, int64_t size);

}  // namespace Processing::VYN::Codecs
