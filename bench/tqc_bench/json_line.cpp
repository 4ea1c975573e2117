/*
 * Builds a JSON object as text: each add appends a key and value to the same body, in call order
 * and without merging duplicates, and print puts the braces around it.
 */
#include "json_line.h"

namespace {
std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        // Control characters are dropped. The cast keeps bytes from 0x80 up, which would be
        // negative as signed chars.
        if (static_cast<unsigned char>(c) >= 0x20) q += c;
    }
    return q + "\"";
}
}  // namespace

json_line& json_line::add(const char* key, const std::string& value) {
    body_ += (body_.empty() ? "" : ",") + quoted(key) + ":" + quoted(value);
    return *this;
}

json_line& json_line::add(const char* key, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", value);
    body_ += (body_.empty() ? "" : ",") + quoted(key) + ":" + buf;
    return *this;
}

json_line& json_line::add(const char* key, long long value) {
    body_ += (body_.empty() ? "" : ",") + quoted(key) + ":" + std::to_string(value);
    return *this;
}

void json_line::print(FILE* out) const { std::fprintf(out, "{%s}\n", body_.c_str()); }
