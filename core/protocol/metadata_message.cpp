/*
 * Builds a metadata message in one buffer, sized up front for the text and its NUL, and hands the
 * caller the reference.
 */
#include "core/protocol/metadata_message.h"

#include <cstring>

#include "core/protocol/typed_headers.h"

namespace vyn::protocol {

reference::stream_buffer* make_metadata_message(std::string_view text, std::int64_t timecode,
                                                std::uint16_t version) {
    auto* m = reference::stream_buffer::make(reference::message_metadata, version, metadata_typed_size,
                                             static_cast<std::uint32_t>(text.size() + 1), 0);
    if (!m) return nullptr;
    std::uint8_t* p = m->set_payload_size(text.size() + 1);
    if (!p) {
        // Gives back the reference obtained from make, which would otherwise leak on this path.
        m->release();
        return nullptr;
    }
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    write_metadata_header(timecode, m->type_header());
    return m;
}

}  // namespace vyn::protocol
