#pragma once
// Whole-buffer Base64 (standard alphabet, '=' padding).
#include <cstdint>
#include <string>
#include <vector>

// ((length + 2) / 3) * 4 characters; nothing for a length of 0 or less.
std::string base64_encode(const void* data, int32_t length);
std::string base64_encode(const std::vector<uint8_t>& bytes);

// Reads up to the first byte outside the alphabet ('=', white space and the
// end of the text included); a final single character is ignored.
std::vector<uint8_t> base64_decode(const char* text);
std::vector<uint8_t> base64_decode(const std::string& text);
