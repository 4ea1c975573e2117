#pragma once
// The 16 bytes a QUIC stream starts with, naming the receiver it is for.
// Derived from the 32-bit stream id the receiver announces; ordered bytewise.
#include <array>
#include <cstdint>

namespace VYN_quic {

// Stands in for the discovery-server client's 16-byte identifier until it lands.
using stream_key = std::array<uint8_t, 16>;

stream_key stream_key_from_id(uint32_t id);

}  // namespace VYN_quic
