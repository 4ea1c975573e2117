/*
 * Copies a packet into reusable storage and aims the AVPacket at it; the packet only borrows that
 * memory, so storage must stay unchanged while FFmpeg reads it.
 */
#include "codecs/ffmpeg/ffmpeg_padded_packet.h"

#include <algorithm>
#include <cstring>

namespace Processing::VYN::Codecs::details {

void ffmpeg_point_at_padded_copy(AVPacket& packet, std::vector<uint8_t>& storage, const uint8_t* data, size_t size,
                                 size_t expected) {
    const size_t need = size + AV_INPUT_BUFFER_PADDING_SIZE;
    if (storage.capacity() < need) storage.reserve(std::max(need, expected + AV_INPUT_BUFFER_PADDING_SIZE));
    storage.resize(need);
    if (size) std::memcpy(storage.data(), data, size);
    // Reused storage can still hold bytes of an earlier, longer packet here.
    std::memset(storage.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet.data = storage.data();
    packet.size = int(size);
}

}  // namespace Processing::VYN::Codecs::details
