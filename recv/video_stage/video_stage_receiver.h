#pragma once
// What the video stage needs of its receiver: the frame allocator, the
// passthrough policy and the receiver's settings.
#include "recv/video_stage/video_frame.h"

#include <cstdint>

namespace Processing::VYN::Config {
class settings;
}

namespace vyn::reference::recv {

// Passthrough flag bits, by codec family of the FourCC.
enum passthrough_bit : uint32_t {
    passthrough_tavicor = 1u << 0,
    passthrough_h264 = 1u << 1,
    passthrough_a264 = 1u << 2,
    passthrough_hevc = 1u << 3,
    passthrough_aevc = 1u << 4,
    passthrough_marked = 1u << 7,  // needed in addition for the variants with bit 7 set
};

struct passthrough_policy {
    uint32_t mode = 0;   // 0 decode everything; above 0 pass what the flags allow, decode the rest
    uint32_t flags = 0;  // passthrough_bit
};

class video_stage_receiver {
public:
    virtual ~video_stage_receiver() = default;
    // The frame's format fields and stride (or data size) are set; fills
    // `data`, null when nothing could be allocated.
    virtual void allocate_video(video_frame& frame) = 0;
    // Frees the frame's metadata text, then its data.
    virtual void free_video(video_frame& frame) = 0;
    // Read on every message.
    virtual passthrough_policy passthrough() const = 0;
    virtual const Processing::VYN::Config::settings& settings() const = 0;
};

}  // namespace vyn::reference::recv
