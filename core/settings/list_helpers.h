#pragma once
// Splitting the comma-separated texts of list settings.
#include <cstddef>
#include <string>
#include <vector>

namespace Processing::VYN::Config {

// Comma-separated items, each optionally in double quotes (commas inside
// quotes stay). Blanks before an item are skipped, blanks inside or after it
// stay; empty items never appear; there is no escape character.
std::vector<std::string> split_list(const char* text, size_t length);
std::vector<std::string> split_list(const char* text);
std::vector<std::string> split_list(const std::string& text);

// Every piece between delimiters, empty ones included; an empty text gives none.
std::vector<std::string> split_on(const std::string& text, char delimiter);

}  // namespace Processing::VYN::Config
