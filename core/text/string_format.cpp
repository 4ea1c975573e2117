/*
 * Formats printf-style arguments into strings and replaces text in place. The variadic functions
 * only wrap the va_list ones, which work on copies of the arguments because each formatting pass
 * uses up the list it is given. Narrow text is measured first and then written; wide text is tried
 * in growing buffers.
 */
#include "core/text/string_format.h"

#include <cstdio>
#include <cwchar>
#include <vector>

std::string vformat_string(const char* format, va_list args) {
    if (!format) return {};
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0) return {};
    // The extra character holds the terminator that vsnprintf writes; the resize below removes it
    // again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    va_list fill;
    va_copy(fill, args);
    std::vsnprintf(out.data(), out.size(), format, fill);
    va_end(fill);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string format_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformat_string(format, args);
    va_end(args);
    return out;
}

std::wstring vformat_wstring(const wchar_t* format, va_list args) {
    if (!format) return {};
    // vswprintf cannot measure without a buffer: grow until the text fits.
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list attempt;
        va_copy(attempt, args);
        const int n = std::vswprintf(buffer.data(), buffer.size(), format, attempt);
        va_end(attempt);
        if (n >= 0) return std::wstring(buffer.data(), static_cast<size_t>(n));
        // Sizes run 256, 1024, 4096 and so on up to 2^24. A format error also returns a negative
        // number, so it ends here with an empty result after the last try.
        if (buffer.size() >= (1u << 24)) return {};
        buffer.resize(buffer.size() * 4);
    }
}

std::wstring format_wstring(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = vformat_wstring(format, args);
    va_end(args);
    return out;
}

void string_replace_all(std::string& text, const std::string& search, const std::string& replacement) {
    // An empty search text matches at every position, so the loop below would not advance
    // properly.
    if (search.empty()) return;
    // Replacing "a" with "aa" in "aba" gives "aabaa": the search resumes behind the inserted text,
    // so the loop ends.
    for (size_t pos = text.find(search); pos != std::string::npos;
         pos = text.find(search, pos + replacement.size())) {
        text.replace(pos, search.size(), replacement);
    }
}
