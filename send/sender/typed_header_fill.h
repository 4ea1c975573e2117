/*
 * Turns loose field values into the typed headers of outgoing video and audio messages. The size
 * functions tell how much room a header takes together with its metadata, and the fill functions
 * write it at that same size and version. Both steps must therefore be given the same metadata
 * length.
 */
#pragma once
// The sender's typed headers of video and audio messages, in the current
// versions, written by the stream protocol's writers.
#include <cstdint>
#include <string_view>

#include "core/protocol/typed_headers.h"

namespace vyn::reference::send {

struct video_header_fields {
    uint32_t fourcc;
    int32_t width, height, rate_n, rate_d;
    float aspect;
    int32_t format, stream;
    int64_t timecode, timestamp;
};

inline uint32_t video_header_size(size_t metadata_length) {
    return protocol::video_typed_size(protocol::current_video_version, metadata_length);
}
inline uint32_t audio_header_size(size_t metadata_length) {
    return protocol::audio_typed_size(protocol::current_audio_version, metadata_length);
}

// `t` must have room for video_header_size(length) bytes, the size handed to the writer.
inline void fill_video_header(uint8_t* t, const video_header_fields& f, const char* metadata, size_t length) {
    protocol::video_header h;
    h.fourcc = f.fourcc;
    h.width = f.width;
    h.height = f.height;
    h.frame_rate_n = f.rate_n;
    h.frame_rate_d = f.rate_d;
    h.aspect_ratio = f.aspect;
    h.frame_format = f.format;
    h.stream = f.stream;
    h.timecode = f.timecode;
    h.timestamp = f.timestamp;
    // A view, not a copy: `metadata` must stay readable until the write below returns.
    h.metadata = std::string_view(metadata, length);
    protocol::write_video_header(h, protocol::current_video_version, t, video_header_size(length));
}

// Works like the video form; the caller provides audio_header_size(length) bytes at `t`.
inline void fill_audio_header(uint8_t* t, uint32_t fourcc, int32_t samples, int32_t channels, int32_t rate,
                              int64_t timecode, int64_t timestamp, const char* metadata, size_t length) {
    protocol::audio_header h;
    h.fourcc = fourcc;
    h.samples = samples;
    h.channels = channels;
    h.sample_rate = rate;
    h.timecode = timecode;
    h.timestamp = timestamp;
    h.metadata = std::string_view(metadata, length);
    protocol::write_audio_header(h, protocol::current_audio_version, t, audio_header_size(length));
}

}  // namespace vyn::reference::send
