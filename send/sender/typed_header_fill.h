#pragma once
// The sender's typed headers of video and audio messages (current versions:
// the metadata text follows the timestamp, NUL-terminated).
#include <cstdint>
#include <cstring>

#include "core/bytes/little_endian.h"

namespace vyn::reference::send {

struct video_header_fields {
    uint32_t fourcc;
    int32_t width, height, rate_n, rate_d;
    float aspect;
    int32_t format, stream;
    int64_t timecode, timestamp;
};

inline uint32_t video_header_size(size_t metadata_length) { return uint32_t(57 + metadata_length); }
inline uint32_t audio_header_size(size_t metadata_length) { return uint32_t(33 + metadata_length); }

inline void fill_video_header(uint8_t* t, const video_header_fields& f, const char* metadata, size_t length) {
    using namespace vyn::bytes;
    store_le32(t + 0, f.fourcc);
    store_le32(t + 4, uint32_t(f.width));
    store_le32(t + 8, uint32_t(f.height));
    store_le32(t + 12, uint32_t(f.rate_n));
    store_le32(t + 16, uint32_t(f.rate_d));
    std::memcpy(t + 20, &f.aspect, 4);
    store_le32(t + 24, uint32_t(f.format));
    store_le32(t + 28, uint32_t(f.stream));
    store_le64(t + 32, 0);
    store_le64(t + 40, uint64_t(f.timecode));
    store_le64(t + 48, uint64_t(f.timestamp));
    if (length) std::memcpy(t + 56, metadata, length);
    t[56 + length] = 0;
}

inline void fill_audio_header(uint8_t* t, uint32_t fourcc, int32_t samples, int32_t channels, int32_t rate,
                              int64_t timecode, int64_t timestamp, const char* metadata, size_t length) {
    using namespace vyn::bytes;
    store_le32(t + 0, fourcc);
    store_le32(t + 4, uint32_t(samples));
    store_le32(t + 8, uint32_t(channels));
    store_le32(t + 12, uint32_t(rate));
    store_le64(t + 16, uint64_t(timecode));
    store_le64(t + 24, uint64_t(timestamp));
    if (length) std::memcpy(t + 32, metadata, length);
    t[32 + length] = 0;
}

}  // namespace vyn::reference::send
