#pragma once
// The typed headers that follow the 12-byte message header, by version.
// Video and audio headers grew a timestamp and a NUL-terminated metadata
// text in later versions; a metadata message's typed header is its timecode.
// Readers take the bytes and their size and refuse anything that does not
// fit; writers need the exact size that typed_size() gives.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vyn::protocol {

// Versions this library builds and announces.
inline constexpr int current_metadata_version = 3;
inline constexpr int current_video_version = 7;
inline constexpr int current_audio_version = 5;
// The sender's first two messages on a connection (version, identify).
inline constexpr int welcome_metadata_version = 1;

// Video: 48 bytes up to version 2; from 3 a timestamp and the text follow.
inline constexpr std::uint32_t video_legacy_size = 48;
inline constexpr std::uint32_t video_text_offset = 56;
inline constexpr std::uint32_t video_stream_offset = 28;
inline constexpr std::uint32_t video_quality_timestamp_offset = 32;
// Audio: 24 bytes in version 1; from 2 a timestamp and the text follow.
inline constexpr std::uint32_t audio_legacy_size = 24;
inline constexpr std::uint32_t audio_text_offset = 32;
inline constexpr std::uint32_t metadata_typed_size = 8;

// Frame formats as the video typed header carries them.
enum wire_frame_format : std::int32_t {
    wire_progressive = 0,
    wire_field_0 = 1,
    wire_field_1 = 2,
    wire_interleaved = 3,
};

struct video_header {
    std::uint32_t fourcc = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;  // of one field for a single-field message
    std::int32_t frame_rate_n = 0;
    std::int32_t frame_rate_d = 0;
    float aspect_ratio = 0;
    std::int32_t frame_format = wire_progressive;
    std::int32_t stream = 1;  // 1 full quality, 0 proxy
    std::int64_t quality_timestamp = 0;
    std::int64_t timecode = 0;
    std::int64_t timestamp = 0;      // version 3 and later
    std::string_view metadata;       // version 3 and later; no NUL inside
};

struct audio_header {
    std::uint32_t fourcc = 0;
    std::int32_t samples = 0;  // per channel
    std::int32_t channels = 0;
    std::int32_t sample_rate = 0;
    std::int64_t timecode = 0;
    std::int64_t timestamp = 0;  // version 2 and later
    std::string_view metadata;   // version 2 and later; no NUL inside
};

// Typed-header size for a header of this version carrying `metadata_length`
// bytes of text.
std::uint32_t video_typed_size(int version, std::size_t metadata_length);
std::uint32_t audio_typed_size(int version, std::size_t metadata_length);

// Write into exactly typed_size bytes (false, nothing written, when `size`
// differs or the text holds a NUL). `version` without bit 15.
bool write_video_header(const video_header& h, int version, std::uint8_t* out, std::uint32_t size);
bool write_audio_header(const audio_header& h, int version, std::uint8_t* out, std::uint32_t size);
void write_metadata_header(std::int64_t timecode, std::uint8_t* out);

// Readers: `version` is the message's version word (bit 15 is ignored).
// Nothing when the header is shorter than its version needs, or when a
// version that carries text does not end in a NUL. The text views point
// into `bytes` and end before the first NUL.
std::optional<video_header> read_video_header(const std::uint8_t* bytes, std::uint32_t size,
                                              std::uint16_t version);
std::optional<audio_header> read_audio_header(const std::uint8_t* bytes, std::uint32_t size,
                                              std::uint16_t version);
std::optional<std::int64_t> read_metadata_header(const std::uint8_t* bytes, std::uint32_t size);

// In place on a video typed header of at least 48 bytes (a per-receiver copy).
void set_video_stream(std::uint8_t* typed, std::int32_t stream);
void set_video_quality_timestamp(std::uint8_t* typed, std::int64_t value);
std::int32_t video_stream(const std::uint8_t* typed);

// The text of a metadata payload: its bytes before the final NUL. Nothing
// when the payload is empty or its last byte is not a NUL, so a text from a
// peer is never read past its end.
std::optional<std::string_view> metadata_payload_text(const std::uint8_t* payload, std::uint32_t size);

}  // namespace vyn::protocol
