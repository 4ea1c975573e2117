/*
 * Chooses the version and typed-header size for a receiver older than the message. Newer layouts
 * only append to the old ones, so lowering is relabelling and, below the text-carrying versions,
 * cutting the header's tail.
 */
#include "core/protocol/lowering.h"

#include <algorithm>

#include "core/messages/wire_header.h"
#include "core/protocol/typed_headers.h"

namespace vyn::protocol {

lowered_form lower_to(std::uint16_t type, std::uint16_t version, std::uint32_t typed_size, int receiver) {
    version &= reference::message_header_version;
    // A receiver at least as new takes any message type unchanged, even one the switch does not
    // know.
    if (receiver >= version) return {true, version, typed_size};
    const auto as = [](int v, std::uint32_t size) { return lowered_form{true, std::uint16_t(v), size}; };
    switch (type) {
    case reference::message_video:
        if (receiver >= 3) return as(receiver, typed_size);
        // A version 7 header of 60 bytes becomes version 2 with 48, dropping timestamp and text.
        // The min keeps the result a prefix when the header is already shorter.
        if (receiver == 2) return as(2, std::min(typed_size, video_legacy_size));
        return {};
    case reference::message_audio:
        if (receiver >= 2) return as(receiver, typed_size);
        if (receiver == 1) return as(1, std::min(typed_size, audio_legacy_size));
        return {};
    case reference::message_metadata:
        if (receiver >= 1) return as(receiver, typed_size);
        return {};
    default:
        return {};
    }
}

}  // namespace vyn::protocol
