#pragma once
// Bounds on the rates and sizes that frame sync, av-sync and genlock divide
// by or size buffers from. Frames and requests outside them are refused:
// they come from the network or the application, and a zero or negative
// rate would divide by zero, an absurd one overflow the duration arithmetic.
#include <cstdint>

namespace vyn::reference::recv::media_limits {

inline constexpr std::int32_t max_sample_rate = 768000;
inline constexpr std::int32_t max_channels = 64;
inline constexpr std::int64_t max_seconds = 60;  // longest frame or block

// Positive rate terms, and a frame (or field) no longer than a minute.
inline bool frame_rate_ok(std::int32_t numerator, std::int32_t denominator) {
    return numerator > 0 && denominator > 0 && std::int64_t(denominator) <= max_seconds * numerator;
}

inline bool sample_rate_ok(std::int32_t rate) { return rate > 0 && rate <= max_sample_rate; }
inline bool channels_ok(std::int32_t channels) { return channels > 0 && channels <= max_channels; }
// A positive block of at most a minute at that (valid) rate.
inline bool samples_ok(std::int32_t samples, std::int32_t rate) {
    return samples > 0 && std::int64_t(samples) <= max_seconds * rate;
}
inline bool audio_ok(std::int32_t rate, std::int32_t channels, std::int32_t samples) {
    return sample_rate_ok(rate) && channels_ok(channels) && samples_ok(samples, rate);
}

}  // namespace vyn::reference::recv::media_limits
