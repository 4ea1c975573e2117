#pragma once
// The length-prefixed units of a coded picture: the new framing's row units and
// the old framings' slices, each led by a 24-bit little-endian byte count.
#include <cstddef>
#include <cstdint>

namespace vyn::tavicor {

// A 24-bit little-endian number at byte offset, with bytes past size read as 0.
uint32_t tqc_read_u24(const uint8_t* bytes, size_t size, size_t offset);

// The bytes of the unit whose length field is at start.
struct tqc_unit {
    size_t begin;    // clipped to size
    uint32_t bytes;  // readable bytes from begin
    size_t next;     // where the following unit starts
    bool damaged;
};

tqc_unit tqc_unit_at(const uint8_t* bytes, size_t size, size_t start);

}  // namespace vyn::tavicor
