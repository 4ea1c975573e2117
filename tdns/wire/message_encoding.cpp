#include "tdns/wire/message_encoding.h"

#include "core/encoding/base64.h"

namespace vyn::tdns {

namespace {

// The low bytes of the first 125 outputs of a xorshift32 generator from a
// fixed seed: a table both ends can rebuild without shipping it.
key_table_t build_key_table() {
    key_table_t table{};
    uint32_t x = 0x56594E31u;
    for (auto& b : table) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return table;
}

}  // namespace

const key_table_t& key_table() {
    static const key_table_t table = build_key_table();
    return table;
}

std::vector<uint8_t> xor_with_key_table(const void* data, size_t count, size_t offset) {
    const auto& key = key_table();
    const auto* src = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> out(count);
    size_t k = offset % key_table_length;
    for (size_t i = 0; i < count; ++i) {
        out[i] = src[i] ^ key[k];
        if (++k == key_table_length) k = 0;
    }
    return out;
}

std::string encode_stream_message(const std::string& text, size_t offset) {
    return base64_encode(xor_with_key_table(text.data(), text.size(), offset));
}

std::string encode_stream_message_advance(const std::string& text, size_t& offset) {
    auto out = encode_stream_message(text, offset);
    offset += text.size();
    return out;
}

std::string encode_message(const std::string& text) { return encode_stream_message(text, 0); }

std::string decode_message(const char* text) {
    auto bytes = base64_decode(text);
    auto plain = xor_with_key_table(bytes.data(), bytes.size(), 0);
    // Readers take the text as NUL-terminated: a NUL inside ends it here.
    std::string out(plain.begin(), plain.end());
    if (auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
    return out;
}

}  // namespace vyn::tdns
