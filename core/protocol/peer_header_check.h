#pragma once
// What a sender accepts as the 12-byte header of a message from a receiver:
// a metadata message of a real version with a typed header of 8..1024 bytes
// and a payload of at most 16 MiB. Anything else, a web request sent to the
// stream port among it, closes the connection before a byte more is read.
#include <cstdint>

namespace vyn::protocol {

inline constexpr std::uint32_t peer_min_typed_size = 8;
inline constexpr std::uint32_t peer_max_typed_size = 1024;
inline constexpr std::uint32_t peer_max_payload_size = 1u << 24;

bool peer_header_acceptable(const std::uint8_t* header);

}  // namespace vyn::protocol
