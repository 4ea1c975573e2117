#pragma once
// The Base64 alphabet shared by the whole-buffer functions and the streaming classes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyn::encoding {

inline constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for an alphabet character, -1 for any other byte ('=' included).
int base64_value(unsigned char c);

inline void base64_group(std::string& out, uint8_t b0, uint8_t b1, uint8_t b2) {
    out += base64_alphabet[b0 >> 2];
    out += base64_alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += base64_alphabet[((b1 & 15) << 2) | (b2 >> 6)];
    out += base64_alphabet[b2 & 63];
}

// The last 0-2 bytes, padded with '='.
inline void base64_tail(std::string& out, const uint8_t* b, size_t n) {
    if (n == 1) {
        out += base64_alphabet[b[0] >> 2];
        out += base64_alphabet[(b[0] & 3) << 4];
        out += "==";
    } else if (n == 2) {
        out += base64_alphabet[b[0] >> 2];
        out += base64_alphabet[((b[0] & 3) << 4) | (b[1] >> 4)];
        out += base64_alphabet[(b[1] & 15) << 2];
        out += '=';
    }
}

// The bytes of a final partial group of n characters whose 6-bit values were
// shifted into `value`: two give one byte, three give two, one gives none.
inline void base64_partial_group(std::vector<uint8_t>& out, uint32_t value, int n) {
    if (n == 2) {
        out.push_back(static_cast<uint8_t>(value >> 4));
    } else if (n == 3) {
        out.push_back(static_cast<uint8_t>(value >> 10));
        out.push_back(static_cast<uint8_t>(value >> 2));
    }
}

}  // namespace vyn::encoding
