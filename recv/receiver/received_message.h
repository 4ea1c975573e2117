#pragma once
// Building a stream message for a header that arrived from a sender. Sizes
// are the peer's numbers: they are checked in 64-bit arithmetic before
// anything is allocated, and the message's payload comes from a pool so that
// steady reception allocates nothing per message.
#include <cstdint>

#include "core/memory/block_pool.h"
#include "core/messages/stream_buffer.h"

namespace vyn::reference::recv {

// Limits of what a receiver accepts from a sender.
inline constexpr std::uint32_t max_received_type_header = 64u << 10;
inline constexpr std::uint32_t max_received_payload = 64u << 20;
// Bytes reserved after a video payload for decoders that read in whole words.
inline constexpr std::uint32_t video_payload_padding = 32;

// Smallest typed header of each known type (others: none).
std::uint32_t minimum_type_header(std::uint16_t type);

// False for a header that must end the connection: a typed header under its
// type's minimum or over the cap, a payload over the cap.
bool received_header_acceptable(const wire_header_fields& fields);

// A message with one reference for an acceptable header, its typed header
// sized and its payload reserved (zero-filled padding beyond it for video);
// null for an unacceptable header or when memory runs out.
stream_buffer* make_received_message(const std::uint8_t* header,
                                     Processing::VYN::Plugins::Lib::memory::block_pool& pool);

// The pool receivers read payloads of one message type into. Each type has
// its own: a pool deletes the misfits it meets, so video and audio payloads
// in one pool would keep replacing each other's blocks.
Processing::VYN::Plugins::Lib::memory::block_pool& receive_payload_pool(std::uint16_t type);

// Parses a whole message from bytes (header, typed header, payload);
// null when the bytes do not hold one acceptable message. `used` is set to
// the bytes it took. For tests and the fuzzer.
stream_buffer* parse_received_message(const std::uint8_t* bytes, std::size_t size, std::size_t& used);

}  // namespace vyn::reference::recv
