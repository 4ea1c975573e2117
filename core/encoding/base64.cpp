/*
 * Converts whole buffers to and from Base64 in one call, keeping no state in between. Encoding
 * emits full groups of three bytes and leaves the last 0 to 2 to the padded tail. Decoding first
 * measures the usable run of characters, then gathers four at a time into 24 bits.
 */
#include "core/encoding/base64.h"

#include <climits>
#include <cstring>

#include "core/encoding/base64_alphabet.h"

std::string base64_encode(const void* data, int32_t length) {
    std::string out;
    if (!data || length <= 0) return out;
    const auto* b = static_cast<const uint8_t*>(data);
    const size_t n = static_cast<size_t>(length);
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, the last two being
    // padding.
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) vyn::encoding::base64_group(out, b[i], b[i + 1], b[i + 2]);
    vyn::encoding::base64_tail(out, b + i, n - i);
    return out;
}

std::string base64_encode(const std::vector<uint8_t>& bytes) {
    // Larger buffers than an int32 can say are encoded in full all the same.
    std::string out;
    if (bytes.empty()) return out;
    // The cast is exact within this bound; longer buffers take the same steps below with size_t
    // lengths.
    if (bytes.size() <= static_cast<size_t>(INT32_MAX)) return base64_encode(bytes.data(), static_cast<int32_t>(bytes.size()));
    const size_t whole = bytes.size() / 3 * 3;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < whole; i += 3) vyn::encoding::base64_group(out, bytes[i], bytes[i + 1], bytes[i + 2]);
    vyn::encoding::base64_tail(out, bytes.data() + whole, bytes.size() - whole);
    return out;
}

std::vector<uint8_t> base64_decode(const char* text) {
    std::vector<uint8_t> out;
    if (!text) return out;
    // The terminating zero is outside the alphabet too, so the scan cannot run past the end of the
    // text.
    size_t n = 0;
    while (vyn::encoding::base64_value(static_cast<unsigned char>(text[n])) >= 0) ++n;
    // The 2 covers a partial group: 7 characters give 3 bytes from the first four and 2 from the
    // other three.
    out.reserve(n / 4 * 3 + 2);
    uint32_t group = 0;
    int held = 0;
    for (size_t i = 0; i < n; ++i) {
        group = group << 6 | static_cast<uint32_t>(vyn::encoding::base64_value(static_cast<unsigned char>(text[i])));
        if (++held == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            held = 0;
        }
    }
    // For "TWE" the values 19, 22 and 4 are held as 79236; shifted right by 10 that gives 77, and
    // by 2 the low byte 97, so "Ma".
    vyn::encoding::base64_partial_group(out, group, held);
    return out;
}

std::vector<uint8_t> base64_decode(const std::string& text) { return base64_decode(text.c_str()); }
