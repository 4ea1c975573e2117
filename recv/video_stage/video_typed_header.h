#pragma once
// Reads a received video message's typed header into a video_format. Every
// field is checked against the header's size and sane limits first: a header
// that is too short, whose metadata text has no terminating NUL inside it, or
// whose picture size is out of range yields nothing.
#include "codecs/framework/video_format.h"

#include <cstdint>
#include <optional>

namespace vyn::reference::recv {

using Processing::VYN::Codecs::video_format;

// Largest width or height a received picture may announce.
inline constexpr int32_t max_video_dimension = 16384;

struct video_typed_header {
    uint32_t fourcc = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t frame_rate_n = 0;
    int32_t frame_rate_d = 0;
    float aspect_ratio = 0;
    int32_t frame_format = 0;
    int32_t stream = 1;
    int64_t reserved = 0;  // quality timestamp word
    int64_t timecode = 0;
    int64_t timestamp = 0;           // version 3 and later
    bool has_timestamp = false;
    const char* metadata = nullptr;  // inside the header; NUL-terminated; null when absent
};

// `version` is the message's version word (bit 15, the scrambling mark, is ignored).
std::optional<video_typed_header> read_video_typed_header(const uint8_t* bytes, uint32_t size,
                                                          uint16_t version);

// Picture carries alpha by its FourCC.
bool fourcc_has_alpha(uint32_t fourcc);

// The input format of a message: defaults, then the header's fields. Without
// a timestamp in the header, `now_100ns` is used.
video_format video_format_from_header(const video_typed_header& h, uint32_t payload_size,
                                      int64_t now_100ns);

}  // namespace vyn::reference::recv
