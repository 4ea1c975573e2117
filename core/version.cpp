/*
 * Formats the version text into a function-local static, which C++ initialises once even when
 * several threads make the first call.
 */
#include "core/version.h"

#include <cstdio>
#include <cstdlib>

namespace vyn {

void format_version_text(char* out, unsigned size, const char* date, const char* time) {
    // __DATE__ is "Dec  5 2026" or "Dec 15 2026".
    char month[4] = {date[0], date[1], date[2], 0};
    // atoi skips the padding blank and stops at the next one, so "Dec  5 2026" gives 5.
    const int day = std::atoi(date + 4);
    const char* year = date + 7;
    std::snprintf(out, size, "VYN SDK %s %s %s %d %s %s", platform_word, time, month, day, year, version_number);
}

const char* version_text() {
    static const struct text {
        char value[96];
        text() { format_version_text(value, sizeof value, __DATE__, __TIME__); }
    } built;
    return built.value;
}

}  // namespace vyn
