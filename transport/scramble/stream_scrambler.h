#pragma once
// Scrambles the typed header (and a metadata payload) of a stream message in
// place and marks it with bit 15 of the version word. Current versions use
// the packet scrambler; older ones a xorshift128+ keystream with plaintext
// feedback. Video and audio payloads are never touched.
#include <cstddef>
#include <cstdint>

namespace vyn::reference {
class stream_buffer;
}

namespace vyn::transport {

struct keystream_state {
    std::uint64_t s0;
    std::uint64_t s1;
};

keystream_state seed_state(std::uint32_t seed) noexcept;
void keystream_scramble(keystream_state& state, std::uint8_t* buf, std::size_t n) noexcept;
void keystream_unscramble(keystream_state& state, std::uint8_t* buf, std::size_t n) noexcept;

// True when a message of this type and version (bit 15 clear) uses the
// packet method.
bool uses_packet_method(std::uint16_t type, std::uint16_t version) noexcept;

// Absent pointers default to the message's own header, typed header and
// first payload piece. A message already marked is left unchanged.
void scramble_message(reference::stream_buffer& message, std::uint8_t* header = nullptr,
                      std::uint8_t* typed = nullptr, std::uint8_t* payload = nullptr) noexcept;
// On the message's own parts; false (nothing changed) when it was not marked.
bool unscramble_message(reference::stream_buffer& message) noexcept;
// The inverse on separate parts; leaves the header, bit 15 included, as it
// is, and does nothing when bit 15 is clear.
void unscramble_parts(const std::uint8_t* header, std::uint8_t* typed, std::uint8_t* payload) noexcept;

}  // namespace vyn::transport
