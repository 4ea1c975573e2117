#pragma once
// Spacing of one message's packets over 7/8 of its frame time, so that a
// frame does not leave as one burst.
#include <cstdint>

namespace VYN_tcp::send_details {

// 7/8 of d/u seconds in nanoseconds, rounded; 0 when either value is 0.
inline uint64_t pacing_window(uint32_t d, uint32_t u) {
    if (d == 0 || u == 0) return 0;
    return (7ull * d * 1000000000ull + 4ull * u) / (8ull * u);
}

// Random offset of at most half of one packet's share; r is 0..32767.
inline uint64_t pacing_jitter(uint64_t window, uint32_t r, uint32_t packets) {
    const uint64_t n = packets ? packets : 1;
    return (window * r + n * 65535 / 2) / (n * 65535);
}

// Start of packet k of n, relative to the message's start plus jitter.
inline uint64_t packet_offset(uint64_t window, uint64_t k, uint32_t packets) {
    const uint64_t n = packets ? packets : 1;
    return (window * k + n / 2) / n;
}

}  // namespace VYN_tcp::send_details
