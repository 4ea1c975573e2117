/*
 * Turns a public create record into a receiver. The output format number selects a row of a fixed
 * table, the bandwidth number becomes flags, and both fill the options for the constructor. An
 * unknown format or a standard exception from construction is reported as a refusal and gives
 * null, so such an exception does not reach a C caller.
 */
#include "api/recv_create.h"

#include <cstring>
#include <new>
#include <string>

#include "core/logging/create_refusal.h"

namespace vyn::api {

// Searches the rows, whose values follow the field order of output_translation. Format 304 gives
// passthrough level 3 and audio passthrough level 3, while 302 gives 3 and 0; 306 has no row and
// gives nullopt.
std::optional<output_translation> translate_output_format(int f) {
    struct row {
        int format;
        output_translation t;
    };
    static constexpr row table[] = {
        {0, {2, 1, false, false, 0, 0}},   {1, {0, 1, false, false, 0, 0}},   {2, {4, 3, false, false, 0, 0}},
        {3, {0, 3, false, false, 0, 0}},   {100, {0, 0, false, true, 0, 0}},  {101, {8, 8, true, true, 0, 0}},
        {300, {0, 0, false, true, 1, 0}},  {301, {0, 0, false, true, 2, 0}},  {302, {0, 0, false, true, 3, 0}},
        {303, {0, 0, false, true, 4, 0}},  {304, {0, 0, false, true, 3, 3}},  {305, {0, 0, false, true, 4, 4}},
        {307, {0, 0, false, true, 5, 0}},  {308, {0, 0, false, true, 5, 5}},  {309, {8, 8, true, true, 2, 0}},
        {310, {8, 8, true, true, 3, 0}},   {311, {8, 8, true, true, 4, 0}},   {312, {8, 8, true, true, 5, 0}},
        {313, {0, 0, false, true, 6, 0}},  {314, {8, 8, true, true, 6, 0}},   {315, {0, 0, false, true, 6, 6}},
    };
    for (const auto& r : table)
        if (r.format == f) return r.t;
    return std::nullopt;
}

std::int32_t field_value(const void* field) {
    // An application may store any 32-bit number in these enumeration
    // fields: they are read as numbers, not as enumeration values.
    std::int32_t v;
    std::memcpy(&v, field, sizeof v);
    return v;
}

reference::recv::receiver_wrapper* create_receiver(const VYNlib_recv_create_v3_t& s, const char* json) {
    const auto t = translate_output_format(field_value(&s.output_format));
    if (!t) {
        Processing::VYN::Config::say_create_refused("VYNlib_recv_create",
                                                    "output format " + std::to_string(field_value(&s.output_format)) +
                                                        " is none of 0 to 3, 100, 101 and 300 to 315 (306 excepted)");
        return nullptr;
    }
    VYNlib_source_t source;
    // An empty name or url counts as absent, so the constructor sees null for both cases.
    source.name = s.source.name != nullptr && s.source.name[0] != 0 ? s.source.name : nullptr;
    source.url = s.source.url != nullptr && s.source.url[0] != 0 ? s.source.url : nullptr;
    reference::recv::wrapper_options o;
    o.receiver_name = s.receiver_name;
    o.json = json;
    const std::int32_t bandwidth = field_value(&s.bandwidth);
    // A bandwidth number equal to none of these constants leaves the three flags false and is not
    // refused, unlike an unknown output format.
    o.low_quality = bandwidth == VYNlib_recv_bandwidth_lowest;
    o.metadata_only = bandwidth == VYNlib_recv_bandwidth_metadata_only;
    o.audio_only = bandwidth == VYNlib_recv_bandwidth_audio_only;
    o.color_format = t->color_format;
    o.color_format_alpha = t->color_format_alpha;
    o.high_bit_depth = t->high_bit_depth;
    o.output_unrestricted = t->output_unrestricted;
    o.deinterlace = !s.allow_fields;
    o.passthrough_level = t->passthrough_level;
    o.audio_passthrough_level = t->audio_passthrough_level;
    try {
        // source is a local record, so its address is good only until this function returns.
        return new reference::recv::receiver_wrapper(&source, o);
    } catch (const std::exception& e) {
        Processing::VYN::Config::say_create_refused("VYNlib_recv_create", e.what());
        return nullptr;
    }
}

}  // namespace vyn::api
