/*
 * Encodes and decodes Base64 that arrives in pieces of any size. Each call appends its input to
 * pending_, converts the complete groups and keeps the remainder, so where the pieces are cut does
 * not change the result. finish() converts that remainder and empties it, and must follow the last
 * piece or the final bytes are missing.
 */
#include "core/encoding/base64_stream.h"

#include "core/encoding/base64_alphabet.h"

namespace Utilities::Encoding::Base64 {

using vyn::encoding::base64_value;

std::string encoder::encode(const std::vector<uint8_t>& bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::string out;
    const size_t whole = pending_.size() / 3 * 3;
    out.reserve(whole / 3 * 4);
    for (size_t i = 0; i < whole; i += 3) vyn::encoding::base64_group(out, pending_[i], pending_[i + 1], pending_[i + 2]);
    // Leaves at most 2 bytes, which is all that base64_tail handles.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
    return out;
}

std::string encoder::finish() {
    std::string out;
    vyn::encoding::base64_tail(out, pending_.data(), pending_.size());
    pending_.clear();
    return out;
}

std::vector<uint8_t> decoder::decode(const std::string& text) {
    for (char c : text)
        if (c == '=' || base64_value(static_cast<unsigned char>(c)) >= 0) pending_ += c;
    std::vector<uint8_t> out;
    const size_t whole = pending_.size() / 4 * 4;
    out.reserve(whole / 4 * 3);
    for (size_t g = 0; g < whole; g += 4) {
        uint32_t value = 0;
        int padding = 0;
        for (size_t i = g; i < g + 4; ++i) {
            const char c = pending_[i];
            // Padding shifts in six zero bits like any character, so the real values keep their
            // places in the 24 bits.
            value <<= 6;
            if (c == '=')
                ++padding;
            else
                value |= static_cast<uint32_t>(base64_value(static_cast<unsigned char>(c)));
        }
        // Each '=' removes one byte from the end: "TQ==" has two, so only the top byte, 77, is
        // written. Three or four leave too few bits for a byte and give nothing.
        if (padding < 3) out.push_back(static_cast<uint8_t>(value >> 16));
        if (padding <= 1) out.push_back(static_cast<uint8_t>(value >> 8));
        if (padding == 0) out.push_back(static_cast<uint8_t>(value));
    }
    // At most 3 characters stay behind, '=' among them, until more text or finish() completes
    // them.
    pending_.erase(0, whole);
    return out;
}

std::vector<uint8_t> decoder::finish() {
    uint32_t value = 0;
    int n = 0;
    for (char c : pending_) {
        const int v = base64_value(static_cast<unsigned char>(c));
        // Padding is skipped rather than counted: "TQ" and "TQ=" both end with n = 2 and value
        // 1232, and 1232 >> 4 is 77.
        if (v < 0) continue;
        value = value << 6 | static_cast<uint32_t>(v);
        ++n;
    }
    pending_.clear();
    std::vector<uint8_t> out;
    vyn::encoding::base64_partial_group(out, value, n);
    return out;
}

}  // namespace Utilities::Encoding::Base64
