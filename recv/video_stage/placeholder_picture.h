#pragma once
// The picture shown in place of a stream that cannot be decoded: one TQC2
// picture of 1920 x 1080 in the old framing.
#include "codecs/framework/video_format.h"

#include <cstdint>
#include <span>

namespace vyn::reference::recv {

// Its format (TQC2, 1920 x 1080, 30000/1001, aspect 16/9, progressive, full
// stream, data size = the picture's).
Processing::VYN::Codecs::video_format placeholder_format();
std::span<const uint8_t> placeholder_picture();

}  // namespace vyn::reference::recv
