#pragma once
// The sender's description of one audio frame, and the checks a frame must
// pass before it is sent.
#include <cstdint>

namespace vyn::reference::send {

struct audio_frame {
    const uint8_t* data = nullptr;
    uint32_t data_size = 0;  // planar float: the channel stride; compressed: the byte count
    int32_t sample_count = 0;
    int32_t channel_count = 0;
    int32_t sample_rate = 0;
    int64_t timecode = 0;
    int64_t timestamp = 0;
    const char* codec_name = "";
};

struct audio_fourcc_class {
    bool known = false;
    bool compressed = false;
    bool aac = false;
    bool protected_form = false;
    uint32_t plain = 0;  // 'FLTp', 'Opus' or 0x000000FF
    const char* codec_name = "";
};

audio_fourcc_class classify_audio_fourcc(uint32_t fourcc);

// Null when the frame may be sent, else why not. Besides the format rules,
// planar float needs counts of at least 0 and a channel stride of at least
// 4 x samples, and an AAC header's payload and configuration sizes must lie
// inside the frame before its configuration is read.
const char* audio_frame_check(const audio_frame& frame, uint32_t fourcc);

}  // namespace vyn::reference::send
