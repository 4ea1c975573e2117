/*
 * Checks how whole messages are scrambled: type and version choose between the packet method and a
 * keystream, and decide whether the payload changes along with the typed header. Expected bytes
 * are built by calling the chosen method directly with a seed equal to typed header size plus
 * payload size, then compared with what scramble_message leaves in the message. The top bit of the
 * version marks a scrambled message, which is how a second scramble or an unneeded unscramble is
 * recognised. Fixed vectors and random round trips complete the set.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/messages/stream_buffer.h"
#include "transport/scramble/packet_scrambler.h"
#include "transport/scramble/stream_scrambler.h"

using namespace vyn::transport;
using vyn::reference::stream_buffer;
using vyn::reference::wire_header_fields;

namespace {

// Messages are given back through release() rather than delete, so a test that leaves early on a
// failed assertion still lets go of its reference.
struct message_deleter {
    void operator()(stream_buffer* m) const { m->release(); }
};
using message_ptr = std::unique_ptr<stream_buffer, message_deleter>;

// A message of the given kind with random typed header and payload bytes.
message_ptr make_message(std::uint16_t type, std::uint16_t version, std::uint32_t typed,
                         std::uint32_t payload, std::uint32_t seed = 1) {
    // For a payload of 0 the size handed to make is 1, while the append below still adds no bytes.
    message_ptr m(stream_buffer::make(type, version, typed, payload == 0 ? 1 : payload, 0));
    std::mt19937 g(seed);
    for (std::uint32_t i = 0; i < m->type_header_size(); ++i) m->type_header()[i] = std::uint8_t(g());
    std::vector<std::uint8_t> bytes(payload);
    for (auto& b : bytes) b = std::uint8_t(g());
    m->append(bytes.data(), bytes.size());
    return m;
}

std::vector<std::uint8_t> typed_of(const stream_buffer& m) {
    return {m.type_header(), m.type_header() + m.type_header_size()};
}
// Reads segment 0 only, so it shows the whole payload only while that fits in one segment.
std::vector<std::uint8_t> payload_of(const stream_buffer& m) {
    return {m.segment_data(0), m.segment_data(0) + m.segment_size(0)};
}

TEST(StreamScrambler, MethodByTypeAndVersion) {
    struct row {
        std::uint16_t type, version;
        bool packet;
        bool payload_changes;
    };
    // The rows stand on both sides of the switch to the packet method: type 0 changes over at
    // version 4 and type 1 at version 3. Among these rows only type 2 has its payload changed, and
    // type 5 stays with the keystream even at version 9.
    const row rows[] = {
        {0, 3, false, false}, {0, 4, true, false}, {0, 7, true, false},
        {1, 2, false, false}, {1, 3, true, false}, {1, 5, true, false},
        {2, 1, false, true},  {2, 3, true, true},  {5, 9, false, false},
    };
    for (const row& r : rows) {
        auto m = make_message(r.type, r.version, r.type == 5 ? 20 : 0, 40);
        auto typed = typed_of(*m);
        auto payload = payload_of(*m);
        std::uint32_t seed = m->type_header_size() + 40;
        scramble_message(*m);
        EXPECT_TRUE(m->version() & 0x8000);

        // The typed header went through the expected method with the seed
        // from the header's two sizes.
        auto want = typed;
        auto want_payload = payload;
        if (r.packet) {
            // The packet method starts afresh for each part: header and payload are scrambled
            // separately with the same seed.
            packet_scrambler::scramble(want.data(), want.size(), seed, 0);
            if (r.payload_changes) packet_scrambler::scramble(want_payload.data(), 40, seed, 0);
        } else {
            // One keystream state runs through the typed header and on into the payload. A new
            // state for the payload, or the other order, would give different bytes.
            auto st = seed_state(seed);
            keystream_scramble(st, want.data(), want.size());
            if (r.payload_changes) keystream_scramble(st, want_payload.data(), 40);
        }
        EXPECT_EQ(typed_of(*m), want) << r.type << "/" << r.version;
        EXPECT_EQ(payload_of(*m), want_payload) << r.type << "/" << r.version;

        EXPECT_TRUE(unscramble_message(*m));
        // Unscrambling must also clear the mark, otherwise the version would still carry 0x8000
        // here.
        EXPECT_EQ(m->version(), r.version);
        EXPECT_EQ(typed_of(*m), typed);
        EXPECT_EQ(payload_of(*m), payload);
    }
}

TEST(StreamScrambler, NeverTwiceAndUnmarkedMessagesStayAsTheyAre) {
    auto m = make_message(2, 3, 0, 30);
    scramble_message(*m);
    auto once_typed = typed_of(*m);
    auto once_payload = payload_of(*m);
    // The mark left by the first call turns this one into a no-op; scrambling again would need two
    // unscrambles to undo.
    scramble_message(*m);
    EXPECT_EQ(typed_of(*m), once_typed);
    EXPECT_EQ(payload_of(*m), once_payload);

    auto plain = make_message(0, 7, 0, 30);
    auto typed = typed_of(*plain);
    std::uint8_t header[12];
    // The header is saved as well, because a refused unscramble must leave the version and sizes
    // alone, not just the typed bytes.
    std::memcpy(header, plain->wire_header(), 12);
    EXPECT_FALSE(unscramble_message(*plain));
    EXPECT_EQ(typed_of(*plain), typed);
    EXPECT_EQ(std::memcmp(header, plain->wire_header(), 12), 0);
}

TEST(StreamScrambler, EmptyTypedHeaderKeystreamStartsOnThePayload) {
    std::uint8_t h[12];
    // The fields start with version, then type, the reverse of make_message: this is version 1 of
    // type 2, a keystream case whose payload is scrambled.
    wire_header_fields{1, 2, 0, 5}.write(h);
    message_ptr m(stream_buffer::from_header(h));
    ASSERT_TRUE(m);
    const std::uint8_t text[5] = {'<', 'a', '/', '>', 0};
    m->append(text, 5);
    scramble_message(*m);
    std::uint8_t want[5];
    std::memcpy(want, text, 5);
    // The sizes 0 and 5 add up to seed 5, and with no typed header the first keystream byte falls
    // on the first payload byte.
    auto st = seed_state(5);
    keystream_scramble(st, want, 5);
    EXPECT_EQ(std::memcmp(m->segment_data(0), want, 5), 0);
}

TEST(StreamScrambler, ConnectionCopiesAreScrambledWithTheirOwnSizes) {
    auto m = make_message(0, 7, 0, 100);
    // A copy of the header lowered to version 3 and a 48-byte typed header.
    std::uint8_t header[12];
    wire_header_fields{3, 0, 48, 100}.write(header);
    // Takes the first 48 bytes of the message's own typed header, which therefore has to be at
    // least that long.
    std::vector<std::uint8_t> typed(m->type_header(), m->type_header() + 48);
    auto original = typed;
    auto own = typed_of(*m);
    // The method and seed come from the header passed in, not from the message. Version 3 of type
    // 0 means the keystream with seed 148, although the message itself is version 7 and would use
    // the packet method.
    scramble_message(*m, header, typed.data());
    EXPECT_TRUE(wire_header_fields::read(header).version & 0x8000);
    EXPECT_FALSE(m->version() & 0x8000);  // the shared message is untouched
    EXPECT_EQ(typed_of(*m), own);
    auto want = original;
    auto st = seed_state(48 + 100);
    keystream_scramble(st, want.data(), 48);
    EXPECT_EQ(typed, want);

    // The payload pointer can be null here because type 0 leaves the payload as it is. The mark
    // has to be still set in the header, and this call does not clear it.
    unscramble_parts(header, typed.data(), nullptr);
    EXPECT_EQ(typed, original);
    EXPECT_TRUE(wire_header_fields::read(header).version & 0x8000);  // header left as it was
}

TEST(StreamScrambler, RandomMessagesRoundTrip) {
    std::mt19937 g(42);
    for (int i = 0; i < 200; ++i) {
        // Types 0 to 2 with versions 1 to 7 reach both methods for every type, and payloads of 0
        // bytes occur too.
        std::uint16_t type = g() % 3;
        std::uint16_t version = 1 + g() % 7;
        std::uint32_t typed = g() % 90, payload = g() % 300;
        auto m = make_message(type, version, typed, payload, i);
        auto t = typed_of(*m);
        auto p = payload_of(*m);
        scramble_message(*m);
        ASSERT_TRUE(unscramble_message(*m));
        ASSERT_EQ(typed_of(*m), t) << i;
        ASSERT_EQ(payload_of(*m), p) << i;
    }
}

TEST(StreamScrambler, KeystreamGoldenVector) {
    std::uint8_t buf[13];
    for (int i = 0; i < 13; ++i) buf[i] = static_cast<std::uint8_t>(i);
    auto st = seed_state(21);
    keystream_scramble(st, buf, 13);
    const std::uint8_t want[13] = {0x57, 0x78, 0xAF, 0x02, 0x90, 0x8B, 0xFB,
                                   0x8B, 0x9E, 0x74, 0x87, 0xFF, 0x66};
    EXPECT_EQ(std::memcmp(buf, want, 13), 0);
    // The first state has moved on over 13 bytes, so the way back needs a new one from the same
    // seed.
    auto back = seed_state(21);
    keystream_unscramble(back, buf, 13);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(buf[i], i);
    EXPECT_EQ(back.s0, st.s0);  // plaintext feedback keeps both sides in step
    EXPECT_EQ(back.s1, st.s1);
}

}  // namespace
