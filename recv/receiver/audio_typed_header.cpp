/*
 * Unpacks the fixed little-endian fields of an audio message's header and, as a separate step left
 * to the caller, tests whether its counts are usable.
 */
#include "recv/receiver/audio_typed_header.h"

#include <cstring>

#include "core/bytes/little_endian.h"

namespace vyn::reference::recv {

using vyn::bytes::load_le32;
using vyn::bytes::load_le64;

std::optional<audio_typed_header> read_audio_typed_header(const std::uint8_t* bytes, std::uint32_t size,
                                                          std::uint16_t version) {
    // The top bit is dropped before the comparison below, so 0x8002 counts as version 2 and needs
    // 32 bytes.
    version &= 0x7FFF;
    if (bytes == nullptr || size < 24) return std::nullopt;
    audio_typed_header h;
    h.fourcc = load_le32(bytes);
    h.samples = std::int32_t(load_le32(bytes + 4));
    h.channels = std::int32_t(load_le32(bytes + 8));
    h.sample_rate = std::int32_t(load_le32(bytes + 12));
    h.timecode = std::int64_t(load_le64(bytes + 16));
    if (version >= 2) {
        if (size < 32) return std::nullopt;
        h.has_timestamp = true;
        h.timestamp = std::int64_t(load_le64(bytes + 24));
        if (size > 32 && std::memchr(bytes + 32, 0, size - 32) != nullptr)
            h.metadata = reinterpret_cast<const char*>(bytes + 32);
    }
    return h;
}

// The upper limits also bound the product: 64 channels of 1048576 samples make 67108864 values,
// which still fits in 32 bits.
bool audio_counts_acceptable(const audio_typed_header& h) {
    return h.samples > 0 && h.samples <= max_audio_samples && h.channels > 0 &&
           h.channels <= max_audio_channels && h.sample_rate > 0 && h.sample_rate <= max_audio_rate;
}

}  // namespace vyn::reference::recv
