/*
 * Filters a peer's message header by its fields alone, before any size in it is used.
 */
#include "core/protocol/peer_header_check.h"

#include <cstring>

#include "core/messages/wire_header.h"

namespace vyn::protocol {

bool peer_header_acceptable(const std::uint8_t* h) {
    // Compares the raw bytes first, before they are read as little-endian fields.
    if (std::memcmp(h, "POST", 4) == 0 || std::memcmp(h, "GET", 3) == 0) return false;
    const auto f = reference::wire_header_fields::read(h);
    // With bit 15 masked off, version 0 is refused.
    if ((f.version & reference::message_header_version) == 0) return false;
    if (f.type != reference::message_metadata) return false;
    if (f.type_header_size < peer_min_typed_size || f.type_header_size > peer_max_typed_size) return false;
    return f.payload_size <= peer_max_payload_size;
}

}  // namespace vyn::protocol
