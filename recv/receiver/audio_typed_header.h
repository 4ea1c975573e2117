#pragma once
// Reads a received audio message's typed header. Every field is checked
// against the header's size first; the metadata text counts only when its
// NUL lies inside the header.
#include <cstdint>
#include <optional>

namespace vyn::reference::recv {

// Limits of a received audio message's counts.
inline constexpr std::int32_t max_audio_channels = 64;
inline constexpr std::int32_t max_audio_samples = 1 << 20;
inline constexpr std::int32_t max_audio_rate = 1000000;

struct audio_typed_header {
    std::uint32_t fourcc = 0;
    std::int32_t samples = 0;
    std::int32_t channels = 0;
    std::int32_t sample_rate = 0;
    std::int64_t timecode = 0;
    bool has_timestamp = false;  // version 2 and later
    std::int64_t timestamp = 0;
    const char* metadata = nullptr;  // inside the header; null when absent
};

// `version` without the scrambling bit. Nothing for a header too short for
// its version's fields.
std::optional<audio_typed_header> read_audio_typed_header(const std::uint8_t* bytes, std::uint32_t size,
                                                          std::uint16_t version);

// Counts a receiver accepts: positive and within the limits above.
bool audio_counts_acceptable(const audio_typed_header& h);

}  // namespace vyn::reference::recv
