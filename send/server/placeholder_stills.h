#pragma once
// The still pictures that stand in for frames a receiver cannot decode:
// three pairs (standard, HDR, high-bit FourCC), each 1920x1080 and 640x360,
// coded once per process with the library's own encoder as "TQC2".
#include <cstdint>
#include <vector>

namespace vyn::reference::send {

enum class still_kind { standard = 0, hdr = 1, high_bit = 2 };

struct still_picture {
    const std::uint8_t* data;
    std::uint32_t size;
};

// The coded still (empty when the encoder failed). Valid for the process.
still_picture placeholder_still(still_kind kind, bool full);

}  // namespace vyn::reference::send
