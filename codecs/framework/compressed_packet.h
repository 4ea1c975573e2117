#pragma once
// The 44-byte header in front of H.264, HEVC, A264, AEVC, M2V1, VP90 and AAC
// frames, the FourCC classes, and the reading functions. Every reader checks
// the header's sizes against the buffer: a frame whose header does not fit
// has no payload, is not a keyframe and counts as a gap.
#include "codecs/framework/video_format.h"

#include <cstdint>
#include <span>

namespace Processing::VYN::Codecs {

inline constexpr int64_t compressed_packet_header_size = 44;

struct compressed_packet_header {
    int32_t header_size = 44;
    uint32_t fourcc = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    uint16_t sequence = 0;
    uint32_t flags = 0;  // bit 0: keyframe
    uint32_t payload_size = 0;
    uint32_t extra_size = 0;
};

// Reads the header of a buffer; false when the buffer is shorter than the
// header or the sizes it gives run past the buffer's end.
bool read_compressed_packet_header(const uint8_t* data, int64_t size, compressed_packet_header& out);
// Writes the 44 bytes (reserved bytes zero).
void write_compressed_packet_header(const compressed_packet_header& h, uint8_t* out);

enum class packet_class {
    inter_coded,   // H264 HEVC A264 AEVC M2V1 VP90, marked H264 HEVC A264 AEVC
    in_house,      // TQC0 TQC2 TQC3 TQC7 and their marked variants
    uncompressed,  // UYVY UYVA BGRA BGRX "BGR " NV12 NV16 NV24 YV12 YUY2 AYUV YA20 YA22 YA44
    audio_with_header,  // AAC and its marked variant
    other,
};
packet_class classify_fourcc(uint32_t code);

bool is_keyframe_or_intra(const video_format& format, const uint8_t* data, int64_t size);
// True when the frame must be refused: a missing frame, or a FourCC that is
// neither inter-coded, in-house nor uncompressed. Updates `last_sequence`.
bool check_frame_sequence(uint16_t& last_sequence, const video_format& format, const uint8_t* data,
                          int64_t size);

std::span<const uint8_t> compressed_packet_payload(const video_format& format, const uint8_t* data,
                                                   int64_t size);
std::span<const uint8_t> compressed_packet_extra_data(const video_format& format,
                                                      const uint8_t* data, int64_t size);

std::span<const uint8_t> compressed_audio_payload(const audio_format& format, const uint8_t* data,
                                                  int64_t size);
std::span<const uint8_t> compressed_audio_extra_data(const audio_format& format,
                                                     const uint8_t* data, int64_t size);

}  // namespace Processing::VYN::Codecs
