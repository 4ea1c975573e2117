/*
 * Encodes and decodes Base85 that arrives in pieces, carrying an incomplete group over in pending_
 * from call to call. Both directions go through one group helper that works on a full group and
 * writes only its first keep elements; finish() uses this by filling up the short group and
 * keeping fewer.
 */
#include "core/encoding/base85_stream.h"

namespace Utilities::Encoding::Base85 {

namespace {

void put_group(std::string& out, const uint8_t* b, size_t keep) {
    uint32_t n = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    char digits[5];
    // The remainder gives the lowest digit, so the digits are filled from the back: the bytes 77
    // 97 110 32 make 1298230816, whose digits 24 73 80 78 61 are written as "9jqo^".
    for (int i = 4; i >= 0; --i) {
        digits[i] = static_cast<char>(n % 85 + 33);
        n /= 85;
    }
    out.append(digits, keep);
}

void take_group(std::vector<uint8_t>& out, const char* c, size_t keep) {
    uint32_t n = 0;
    // Unsigned throughout, so characters outside the digit range and groups above 32 bits wrap
    // instead of overflowing.
    for (int i = 0; i < 5; ++i) n = n * 85u + (static_cast<uint32_t>(static_cast<unsigned char>(c[i])) - 33u);
    const uint8_t bytes[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), bytes, bytes + keep);
}

}  // namespace

std::string encoder::encode(const std::vector<uint8_t>& bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::string out;
    const size_t whole = pending_.size() / 4 * 4;
    for (size_t i = 0; i < whole; i += 4) put_group(out, pending_.data() + i, 5);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
    return out;
}

std::string encoder::finish() {
    std::string out;
    if (!pending_.empty()) {
        uint8_t group[4] = {};
        for (size_t i = 0; i < pending_.size(); ++i) group[i] = pending_[i];
        // One more character than bytes is enough to recover them: the single byte 77 is padded
        // with zeros and kept as two characters, digits 24 and 63.
        put_group(out, group, pending_.size() + 1);
        pending_.clear();
    }
    return out;
}

std::vector<uint8_t> decoder::decode(const std::string& text) {
    pending_ += text;
    std::vector<uint8_t> out;
    const size_t whole = pending_.size() / 5 * 5;
    for (size_t i = 0; i < whole; i += 5) take_group(out, pending_.data() + i, 4);
    pending_.erase(0, whole);
    return out;
}

std::vector<uint8_t> decoder::finish() {
    std::vector<uint8_t> out;
    if (!pending_.empty()) {
        // The filler must be the highest digit, 84, to make up for the digits cut off. Digits 24
        // and 63 followed by 84s give 1292118999, whose top byte is 77; zeros would give 76.
        char group[5] = {'u', 'u', 'u', 'u', 'u'};
        for (size_t i = 0; i < pending_.size(); ++i) group[i] = pending_[i];
        // A single leftover character yields no bytes, but is still cleared.
        take_group(out, group, pending_.size() - 1);
        pending_.clear();
    }
    return out;
}

}  // namespace Utilities::Encoding::Base85
