#pragma once
// Messages to and from a discovery server travel as Base64 of the text
// exclusive-or'ed with a fixed 125-byte key table, restarting at key[0] for
// every message. The table is built from data the library holds and is the
// same in every process and in tools/vyn_discovery_server, which links this
// code. It protects nothing: anyone on the path can read or forge these
// messages; it only keeps peers of other protocols from misreading them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vyn::tdns {

inline constexpr size_t key_table_length = 125;
using key_table_t = std::array<uint8_t, key_table_length>;

// Built once per process, on first use.
const key_table_t& key_table();

// Byte i of the result is data[i] ^ key[(offset + i) mod 125].
std::vector<uint8_t> xor_with_key_table(const void* data, size_t count, size_t offset);

// Encoded form of a message text (no terminator): Base64 of the key-combined bytes.
std::string encode_message(const std::string& text);
// Inverse of encode_message. Never fails: text that was not encoded decodes
// to meaningless bytes the readers then fail to recognise. Stops at the first
// character outside the Base64 alphabet; a decoded NUL ends the text.
std::string decode_message(const char* text);
inline std::string decode_message(const std::string& text) { return decode_message(text.c_str()); }

// As encode_message, with the key starting at a caller's running offset; the
// advancing form moves the offset on by the text's length.
std::string encode_stream_message(const std::string& text, size_t offset);
std::string encode_stream_message_advance(const std::string& text, size_t& offset);

// What the TCP client encodes non-raw messages through.
class msg_encoder {
public:
    virtual ~msg_encoder() = default;
    virtual std::shared_ptr<const std::string> encode(const std::string& text) = 0;
    virtual std::string decode(const char* text) = 0;
};

}  // namespace vyn::tdns
