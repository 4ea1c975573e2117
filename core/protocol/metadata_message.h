#pragma once
// A metadata stream message from a text: typed header = the timecode,
// payload = the text and one NUL.
#include <cstdint>
#include <string_view>

#include "core/messages/stream_buffer.h"

namespace vyn::protocol {

// One reference, or null when memory runs out. `app_metadata` is left 0.
reference::stream_buffer* make_metadata_message(std::string_view text, std::int64_t timecode,
                                                std::uint16_t version = 3);

}  // namespace vyn::protocol
