#pragma once
// Translating the public create records into the receiver's construction
// values.
#include <optional>

#include "recv/receiver/receiver_wrapper.h"
#include "vyn.h"

namespace vyn::api {

struct output_translation {
    std::uint32_t color_format;
    std::uint32_t color_format_alpha;
    bool high_bit_depth;
    bool output_unrestricted;
    std::uint32_t passthrough_level;
    std::uint32_t audio_passthrough_level;
};

// Nothing for an output format the interface does not define.
std::optional<output_translation> translate_output_format(int output_format);

// The 32-bit number in an enumeration field of a public record.
std::int32_t field_value(const void* field);

// A receiver for the widened record, or null for an unknown output format.
reference::recv::receiver_wrapper* create_receiver(const VYNlib_recv_create_v3_t& settings, const char* json);

}  // namespace vyn::api
