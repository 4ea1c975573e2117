#pragma once
// The 12-byte header in front of every stream message, little-endian and
// unpadded: u16 version (bit 15: scrambled), u16 type, u32 typed-header
// size, u32 payload size.
#include <cstdint>
#include <cstring>

#include "core/bytes/little_endian.h"

namespace vyn::reference {

inline constexpr std::size_t wire_header_bytes = 12;
inline constexpr std::uint16_t message_header_scrambled = 0x8000;
inline constexpr std::uint16_t message_header_version = 0x7FFF;

enum message_type : std::uint16_t { message_video = 0, message_audio = 1, message_metadata = 2 };

using vyn::bytes::load_le16;
using vyn::bytes::load_le32;
using vyn::bytes::store_le16;
using vyn::bytes::store_le32;

struct wire_header_fields {
    std::uint16_t version;  // bit 15 included
    std::uint16_t type;
    std::uint32_t type_header_size;
    std::uint32_t payload_size;

    static wire_header_fields read(const std::uint8_t* h) {
        return {load_le16(h), load_le16(h + 2), load_le32(h + 4), load_le32(h + 8)};
    }
    void write(std::uint8_t* h) const {
        store_le16(h, version);
        store_le16(h + 2, type);
        store_le32(h + 4, type_header_size);
        store_le32(h + 8, payload_size);
    }
    // Whole message length on the wire, without overflow.
    std::uint64_t wire_size() const {
        return wire_header_bytes + std::uint64_t(type_header_size) + payload_size;
    }
};

}  // namespace vyn::reference
