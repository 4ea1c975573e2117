/*
 * Sorts metadata texts into internal ones and ones for the application by comparing prefixes, with
 * separate rules for sending and receiving. Null is not internal in either direction.
 */
#include "core/text/metadata_classify.h"

#include <cstring>

namespace {

// No name end is required after the prefix: on sending, "<vyn_tally_echo" matches "<vyn_tally" and
// counts as internal.
bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

bool is_internal_metadata_send(const char* text) {
    if (!text) return false;
    if (starts_with(text, "<qor_")) return !starts_with(text, "<qor_ptz");
    static const char* const own[] = {"<vyn_video",    "<vyn_tally", "<vyn_enabled_streams", "<vyn_version",
                                      "<vyn_identify", "<vyn_conn",  "<vyn_codec"};
    for (const char* prefix : own)
        if (starts_with(text, prefix)) return true;
    return false;
}

bool is_internal_metadata_recv(const char* text) {
    if (!text) return false;
    if (starts_with(text, "<vyn_")) {
        // The exceptions are tested before the general answer: "<vyn_tally_echo" reaches the
        // application, while a plain "<vyn_tally" is kept internal.
        static const char* const for_application[] = {"<vyn_tally_echo", "<vyn_product", "<vyn_format",
                                                      "<vyn_metadata", "<vyn_capabilities"};
        for (const char* prefix : for_application)
            if (starts_with(text, prefix)) return false;
        return true;
    }
    if (starts_with(text, "<qor_")) return !starts_with(text, "<qor_record");
    return false;
}
