/*
 * Pins the message encoding down to its bytes: text is XORed with a repeating 125-byte key table
 * and the result is written as Base64. Decoding runs the two steps backwards, so the tests mix
 * fixed expected strings with round trips. A single message starts at key position 0, while the
 * stream calls take a running position that the advancing form moves on.
 */
#include "tdns/wire/message_encoding.h"

#include <gtest/gtest.h>

using namespace vyn::tdns;

namespace {

uint64_t fnv1a64(const uint8_t* p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// The server and every client must agree on these bytes exactly.
TEST(MessageEncoding, KeyTableIsTheAgreedOne) {
    const auto& key = key_table();
    EXPECT_EQ(fnv1a64(key.data(), key.size()), 0x994a1e618f20f8daull);
    EXPECT_EQ(key[0], 0x3e);
    EXPECT_EQ(key[124], 0x6a);
}

TEST(MessageEncoding, GoldenTexts) {
    struct golden {
        const char* plain;
        const char* encoded;
    };
    for (const golden& g : {golden{"<query_sources/>", "AnYAaF8W/lHzj/U3qekl6w=="},
                            golden{"<compatible/>", "AmQaYF0O1Uv+luJ78g=="}, golden{"", ""}}) {
        EXPECT_EQ(encode_message(g.plain), g.encoded) << g.plain;
        EXPECT_EQ(decode_message(g.encoded), g.plain) << g.encoded;
    }
}

TEST(MessageEncoding, KeyRestartsEveryMessageAndWrapsAfter125Bytes) {
    // XOR with zero bytes yields the key bytes themselves, so 300 zeros show two full cycles and
    // 50 bytes of a third.
    std::string zeros(300, '\0');
    auto x = xor_with_key_table(zeros.data(), zeros.size(), 0);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], key_table()[i % key_table_length]) << i;
    EXPECT_EQ(encode_message("<same/>"), encode_message("<same/>"));
    // Starting at position 124, the first byte takes the last key byte and the second wraps to 125
    // % 125 = 0.
    auto shifted = xor_with_key_table(zeros.data(), 3, 124);
    EXPECT_EQ(shifted[0], key_table()[124]);
    EXPECT_EQ(shifted[1], key_table()[0]);
}

TEST(MessageEncoding, RoundTripOfLongTextAndRunningOffset) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "<source id=\"" + std::to_string(i) + "\"/>";
    EXPECT_EQ(decode_message(encode_message(text)), text);

    size_t offset = 0;
    auto first = encode_stream_message_advance("abc", offset);
    EXPECT_EQ(offset, 3u);
    EXPECT_EQ(first, encode_message("abc"));
    EXPECT_EQ(encode_stream_message("d", 3), encode_stream_message_advance("d", offset));
    EXPECT_EQ(offset, 4u);
}

TEST(MessageEncoding, HostileInputDecodesToSomethingHarmless) {
    // Not Base64, raw XML, and an encoded NUL: nothing crashes, a NUL ends the text.
    EXPECT_NE(decode_message("<query/>"), "<query/>");
    EXPECT_EQ(decode_message("!!!!"), "");
    // The explicit length 5 keeps the bytes behind the NUL; built from the bare literal, the
    // string would already end at "ab".
    EXPECT_EQ(decode_message(encode_message(std::string("ab\0cd", 5))), "ab");
}

}  // namespace
