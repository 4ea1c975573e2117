#pragma once
// One float, already scaled to the 16-bit range, as a 16-bit sample. Audio
// from an application or a peer may hold NaN or infinities, whose conversion
// to an integer is undefined: NaN gives 0 (silence), and every value past the
// range, infinities included, gives the nearest end. The rest is truncated.
#include <cstdint>

namespace vyn::audio {

inline std::int16_t s16_from_scaled(float v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<std::int16_t>(v);
}

}  // namespace vyn::audio
