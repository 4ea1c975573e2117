/*
 * Converts video, audio and metadata typed headers between structs and their little-endian bytes.
 * The fixed fields keep the same offsets in all versions, and later versions append a timestamp
 * and a text, so one reader and one writer per kind serve both layouts with a single version test.
 * A writer accepts only the size its typed_size function computes; a reader checks the size before
 * it loads anything. The texts it returns are views into the caller's bytes, which must outlive
 * the header.
 */
#include "core/protocol/typed_headers.h"

#include <cstring>

#include "core/bytes/little_endian.h"

namespace vyn::protocol {
namespace {

using vyn::bytes::load_le;
using vyn::bytes::store_le;

// Readers end the text at its first NUL, so a text with one inside would come back shortened; the
// writers refuse it instead.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The text that ends a header of a text-carrying version: from `offset` to
// the first NUL; nothing when the header does not reach past the offset or
// its last byte is not a NUL.
std::optional<std::string_view> trailing_text(const std::uint8_t* bytes, std::uint32_t size,
                                              std::uint32_t offset) {
    // The size test comes first and keeps size - 1 at or beyond the offset, so the NUL found there
    // lies inside the text area and bounds the strlen below.
    if (size <= offset || bytes[size - 1] != 0) return std::nullopt;
    const char* text = reinterpret_cast<const char*>(bytes + offset);
    return std::string_view(text, std::strlen(text));
}

// Needs text.size() + 1 bytes at out. The writers' size check guarantees them.
void write_text(std::uint8_t* out, std::string_view text) {
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
}

}  // namespace

// With a 3-byte text, version 3 gives 56 + 3 + 1 = 60 bytes, and an empty text still takes 57 for
// its NUL. Below version 3 the length plays no part.
std::uint32_t video_typed_size(int version, std::size_t metadata_length) {
    if (version < 3) return video_legacy_size;
    return video_text_offset + static_cast<std::uint32_t>(metadata_length) + 1;
}

// The same rule from version 2 on: a 3-byte text gives 32 + 3 + 1 = 36 bytes.
std::uint32_t audio_typed_size(int version, std::size_t metadata_length) {
    if (version < 2) return audio_legacy_size;
    return audio_text_offset + static_cast<std::uint32_t>(metadata_length) + 1;
}

bool write_video_header(const video_header& h, int version, std::uint8_t* out, std::uint32_t size) {
    // Both tests run before the first store, so a refusal leaves out untouched. A text with a NUL
    // is refused even for an old version that would not carry it.
    if (size != video_typed_size(version, h.metadata.size()) || has_nul(h.metadata)) return false;
    store_le(out + 0, h.fourcc);
    store_le(out + 4, h.width);
    store_le(out + 8, h.height);
    store_le(out + 12, h.frame_rate_n);
    store_le(out + 16, h.frame_rate_d);
    store_le(out + 20, h.aspect_ratio);
    store_le(out + 24, h.frame_format);
    store_le(out + video_stream_offset, h.stream);
    store_le(out + video_quality_timestamp_offset, h.quality_timestamp);
    store_le(out + 40, h.timecode);
    // For versions 1 and 2 the buffer ends at byte 48, so storing the timestamp or text there
    // would overrun it.
    if (version >= 3) {
        store_le(out + 48, h.timestamp);
        write_text(out + video_text_offset, h.metadata);
    }
    return true;
}

bool write_audio_header(const audio_header& h, int version, std::uint8_t* out, std::uint32_t size) {
    if (size != audio_typed_size(version, h.metadata.size()) || has_nul(h.metadata)) return false;
    store_le(out + 0, h.fourcc);
    store_le(out + 4, h.samples);
    store_le(out + 8, h.channels);
    store_le(out + 12, h.sample_rate);
    store_le(out + 16, h.timecode);
    if (version >= 2) {
        store_le(out + 24, h.timestamp);
        write_text(out + audio_text_offset, h.metadata);
    }
    return true;
}

void write_metadata_header(std::int64_t timecode, std::uint8_t* out) { store_le(out, timecode); }

std::optional<video_header> read_video_header(const std::uint8_t* bytes, std::uint32_t size,
                                              std::uint16_t version) {
    // Bit 15 must go before the comparison with 3, or a version 2 word with that bit set would be
    // read as text-carrying.
    version &= 0x7fff;
    // 48 bytes cover the fixed fields, the last being the 8-byte timecode at offset 40. A longer
    // header of an old version is accepted and its tail ignored.
    if (bytes == nullptr || size < video_legacy_size) return std::nullopt;
    video_header h;
    h.fourcc = load_le<std::uint32_t>(bytes + 0);
    h.width = load_le<std::int32_t>(bytes + 4);
    h.height = load_le<std::int32_t>(bytes + 8);
    h.frame_rate_n = load_le<std::int32_t>(bytes + 12);
    h.frame_rate_d = load_le<std::int32_t>(bytes + 16);
    h.aspect_ratio = load_le<float>(bytes + 20);
    h.frame_format = load_le<std::int32_t>(bytes + 24);
    h.stream = load_le<std::int32_t>(bytes + video_stream_offset);
    h.quality_timestamp = load_le<std::int64_t>(bytes + video_quality_timestamp_offset);
    h.timecode = load_le<std::int64_t>(bytes + 40);
    if (version >= 3) {
        auto text = trailing_text(bytes, size, video_text_offset);
        // Success also proves that size is above 56, which is what makes the timestamp load at
        // bytes 48 to 55 stay in range.
        if (!text) return std::nullopt;
        h.timestamp = load_le<std::int64_t>(bytes + 48);
        h.metadata = *text;
    }
    return h;
}

std::optional<audio_header> read_audio_header(const std::uint8_t* bytes, std::uint32_t size,
                                              std::uint16_t version) {
    version &= 0x7fff;
    if (bytes == nullptr || size < audio_legacy_size) return std::nullopt;
    audio_header h;
    h.fourcc = load_le<std::uint32_t>(bytes + 0);
    h.samples = load_le<std::int32_t>(bytes + 4);
    h.channels = load_le<std::int32_t>(bytes + 8);
    h.sample_rate = load_le<std::int32_t>(bytes + 12);
    h.timecode = load_le<std::int64_t>(bytes + 16);
    // A version 2 header of 32 bytes is refused here, as it has no room for the NUL; 33 bytes
    // ending in NUL give an empty text.
    if (version >= 2) {
        auto text = trailing_text(bytes, size, audio_text_offset);
        if (!text) return std::nullopt;
        h.timestamp = load_le<std::int64_t>(bytes + 24);
        h.metadata = *text;
    }
    return h;
}

std::optional<std::int64_t> read_metadata_header(const std::uint8_t* bytes, std::uint32_t size) {
    // Longer headers are accepted and only their first 8 bytes used.
    if (bytes == nullptr || size < metadata_typed_size) return std::nullopt;
    return load_le<std::int64_t>(bytes);
}

// The offset lies within the first 48 bytes, which are common to all versions, so no version is
// needed. The size is not checked.
void set_video_stream(std::uint8_t* typed, std::int32_t stream) {
    store_le(typed + video_stream_offset, stream);
}

void set_video_quality_timestamp(std::uint8_t* typed, std::int64_t value) {
    store_le(typed + video_quality_timestamp_offset, value);
}

std::int32_t video_stream(const std::uint8_t* typed) {
    return load_le<std::int32_t>(typed + video_stream_offset);
}

std::optional<std::string_view> metadata_payload_text(const std::uint8_t* payload, std::uint32_t size) {
    // The zero test must precede the index, since size - 1 would wrap around for an empty payload.
    if (payload == nullptr || size == 0 || payload[size - 1] != 0) return std::nullopt;
    const char* text = reinterpret_cast<const char*>(payload);
    return std::string_view(text, std::strlen(text));
}

}  // namespace vyn::protocol
