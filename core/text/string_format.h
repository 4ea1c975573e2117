#pragma once
// printf-style formatting into strings, and placeholder replacement.
#include <cstdarg>
#include <string>

// The formatted text; empty on a formatting error.
std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_string(const char* format, va_list args);
std::wstring format_wstring(const wchar_t* format, ...);
std::wstring vformat_wstring(const wchar_t* format, va_list args);

// Replaces every occurrence of search (non-empty), resuming after each
// inserted replacement, so replacements are never rescanned.
void string_replace_all(std::string& text, const std::string& search, const std::string& replacement);
