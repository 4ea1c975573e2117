/*
 * Checks Base64 and Base85 in their streaming, one-shot and free-function forms against known
 * texts and by round trips. The streaming objects hold back an incomplete group until more input
 * or finish completes it, so finish must follow the last piece. The two Base64 decoders treat
 * foreign characters differently: the streaming one skips them, the free function stops there.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/encoding/base64.h"
#include "core/encoding/base64_stream.h"
#include "core/encoding/base85_stream.h"
#include "core/encoding/encoder_interfaces.h"

using bytes = std::vector<uint8_t>;
namespace enc = Utilities::Encoding;

namespace {
bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }
}  // namespace

TEST(base64_stream, encoder_keeps_partial_groups_until_finish) {
    enc::Base64::encoder e;
    // Base64 turns 3 bytes into 4 characters, so one byte gives no output yet. The next two
    // complete the group.
    EXPECT_EQ(e.encode(of("a")), "");
    EXPECT_TRUE(e.pending());
    EXPECT_EQ(e.encode(of("bc")), "YWJj");
    EXPECT_FALSE(e.pending());
    EXPECT_EQ(e.finish(), "");
    EXPECT_EQ(e.encode(of("abcde")), "YWJj");
    // The two bytes left from "abcde" become three characters and one padding sign. Finish also
    // clears the state.
    EXPECT_EQ(e.finish(), "ZGU=");
    EXPECT_FALSE(e.pending());
}

TEST(base64_stream, one_shot_forms) {
    EXPECT_EQ(enc::encode(of("a"), 0), "YQ==");
    EXPECT_EQ(enc::encode(of("ab"), 0), "YWI=");
    EXPECT_EQ(enc::encode(of(""), 0), "");
    EXPECT_EQ(enc::encode(of("ab"), 7), "YWI=");  // any type but 1 is Base64
    EXPECT_EQ(enc::decode("YQ==", 0), of("a"));
    EXPECT_EQ(enc::decode("YWI=", 0), of("ab"));
    EXPECT_EQ(enc::decode("YWI", 0), of("ab"));
    EXPECT_EQ(enc::decode("YQ", 0), of("a"));
    // One character carries only 6 bits, too few for a byte, so it gives nothing. Missing padding
    // is otherwise accepted.
    EXPECT_EQ(enc::decode("Y", 0), bytes{});
}

TEST(base64_stream, decoder_passes_over_foreign_characters_without_shifting_groups) {
    const bytes message = of("discovery message over several lines");
    const std::string text = enc::encode(message, 0);
    std::string broken;
    for (size_t i = 0; i < text.size(); ++i) {
        broken += text[i];
        // A break after every 7 characters falls inside the groups of 4, so a decoder that counted
        // the break characters would shift all that follows.
        if (i % 7 == 6) broken += "\r\n";
    }
    EXPECT_EQ(enc::decode(broken, 0), message);
    enc::Base64::decoder d;
    EXPECT_EQ(d.decode("YW\nJj"), of("abc"));
    EXPECT_FALSE(d.pending());
}

TEST(base64_stream, decoder_fed_in_pieces_matches_one_shot) {
    std::mt19937 rng(7);
    // Lengths 0 to 39 cover every remainder of 3 bytes, and the fixed seed keeps the data the same
    // on each run.
    for (int n = 0; n < 40; ++n) {
        bytes data(n);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const std::string text = enc::encode(data, 0);
        enc::Base64::decoder d;
        bytes got;
        // Pieces of 3 characters don't line up with groups of 4, so the decoder has to carry
        // characters from one call to the next.
        for (size_t i = 0; i < text.size(); i += 3) {
            bytes part = d.decode(text.substr(i, 3));
            got.insert(got.end(), part.begin(), part.end());
        }
        bytes rest = d.finish();
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, data) << n;
        EXPECT_EQ(base64_encode(data), text);
    }
}

// A zero or negative length and a null pointer give empty results. Padding ends the decoding too:
// a leading "=" gives nothing, and in the last case "==" stops it before the zero byte is reached.
TEST(base64_free, encode_pads_and_decode_stops_at_the_first_foreign_byte) {
    EXPECT_EQ(base64_encode("ab", 2), "YWI=");
    EXPECT_EQ(base64_encode("abc", 3), "YWJj");
    EXPECT_EQ(base64_encode("a", 0), "");
    EXPECT_EQ(base64_encode("a", -4), "");
    EXPECT_EQ(base64_encode(nullptr, 3), "");
    EXPECT_EQ(base64_decode("YWI="), of("ab"));
    EXPECT_EQ(base64_decode("YWI"), of("ab"));
    EXPECT_EQ(base64_decode("YWI!junk"), of("ab"));
    EXPECT_EQ(base64_decode("=YWI"), bytes{});
    EXPECT_EQ(base64_decode("YWJjZ"), of("abc"));  // a final single character is ignored
    EXPECT_EQ(base64_decode(static_cast<const char*>(nullptr)), bytes{});
    const std::string with_nul("YQ==\0YWJj", 9);
    EXPECT_EQ(base64_decode(with_nul), of("a"));
}

// Four bytes become five characters, and a rest of n bytes becomes n + 1, so "abc" gives four.
// Four zero bytes are written in full as "!!!!!" without a short form.
TEST(base85_stream, groups_and_partial_groups) {
    EXPECT_EQ(enc::encode(bytes{0, 0, 0, 0}, 1), "!!!!!");
    EXPECT_EQ(enc::encode(bytes{0}, 1), "!!");
    EXPECT_EQ(enc::decode("!!", 1), bytes{0});
    EXPECT_EQ(enc::encode(of("abc"), 1), "@:E^");
    EXPECT_EQ(enc::decode("@:E^", 1), of("abc"));
    EXPECT_EQ(enc::encode(bytes{255, 255, 255, 255}, 1), "s8W-!");
    EXPECT_EQ(enc::decode("s8W-!", 1), (bytes{255, 255, 255, 255}));
    EXPECT_EQ(enc::decode("!", 1), bytes{});  // one character gives nothing
}

TEST(base85_stream, round_trips_any_length_fed_in_pieces) {
    std::mt19937 rng(11);
    for (int n = 0; n < 30; ++n) {
        bytes data(n);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        auto e = enc::make_encoder(1);
        std::string text;
        for (int i = 0; i < n; i += 3)
            text += e->encode(bytes(data.begin() + i, data.begin() + std::min(n, i + 3)));
        if (e->pending()) text += e->finish();
        EXPECT_FALSE(e->pending());
        // For 29 bytes this is 7 full groups with 35 characters, plus 2 for the single byte left
        // over, 37 in all.
        EXPECT_EQ(text.size(), static_cast<size_t>(n / 4 * 5 + (n % 4 ? n % 4 + 1 : 0)));
        EXPECT_EQ(enc::decode(text, 1), data) << n;
    }
}

TEST(base85_stream, decoder_takes_any_byte_without_checking) {
    // Bytes below '!' wrap in 32-bit arithmetic instead of failing.
    const bytes got = enc::decode(std::string("\x01\x01\x01\x01\x01", 5), 1);
    // Five characters make one full group and so four bytes, whatever their values. Only the size
    // is checked.
    EXPECT_EQ(got.size(), 4u);
}
