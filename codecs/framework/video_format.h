#pragma once
// The descriptors passed through every codec: inputs, outputs and requested
// destinations. Plain values; the metadata pointer borrows the caller's text.
#include "codecs/framework/fourcc.h"

#include <cstdint>
#include <cstring>

namespace Processing::VYN::Codecs {

// Frame format numbering inside the library (that of the video typed header).
enum frame_format_code : int32_t {
    frame_progressive = 0,
    frame_first_field = 1,
    frame_second_field = 2,
    frame_interleaved = 3,
};

// Bytes of one row of a two-byte 4:2:2 layout (UYVY, P216 chroma): whole
// pixel pairs, so an odd width takes one more pixel.
constexpr int64_t pixel_pair_row_bytes(int64_t width) { return (width + 1) / 2 * 4; }

constexpr bool is_single_field(int32_t frame_format) {
    return frame_format == frame_first_field || frame_format == frame_second_field;
}

struct video_format {
    uint32_t size = 80;
    uint32_t data_size = 0;  // bytes of a compressed picture
    uint32_t fourcc = fourcc::UYVY;
    int32_t width = 0;
    int32_t height = 0;  // a field's height for a single-field frame format
    bool has_alpha = false;
    int32_t frame_rate_n = 30000;
    int32_t frame_rate_d = 1001;
    float aspect_ratio = 0.0f;
    int32_t frame_format = frame_progressive;
    int64_t timecode = 0;   // 100 ns units
    int64_t timestamp = 0;  // 100 ns units
    int32_t stream_kind = 1;  // 1 full quality, 0 proxy
    uint64_t reserved = 0;
    const char* metadata = nullptr;

    // Every byte zero: what codecs write when they have nothing to deliver.
    static video_format empty() {
        video_format f;
        std::memset(static_cast<void*>(&f), 0, sizeof f);
        return f;
    }
    bool is_empty() const { return fourcc == 0 && width == 0 && height == 0; }
    bool same_shape(const video_format& o) const {
        return fourcc == o.fourcc && width == o.width && height == o.height;
    }
};
static_assert(sizeof(video_format) == 80);

struct audio_format {
    uint32_t size = 48;
    uint32_t data_size = 0;
    uint32_t fourcc = fourcc::FLTp;
    int32_t samples = 0;  // per channel
    int32_t channels = 2;
    int32_t sample_rate = 48000;
    int64_t timecode = 0;
    int64_t timestamp = 0;
    const char* metadata = nullptr;

    static audio_format empty() {
        audio_format f;
        std::memset(static_cast<void*>(&f), 0, sizeof f);
        return f;
    }
};
static_assert(sizeof(audio_format) == 48);

}  // namespace Processing::VYN::Codecs
