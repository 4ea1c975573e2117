/*
 * Checks the typed headers that follow the fixed 12-byte wire header, their lowering for older
 * receivers, and the test a peer's first header must pass. Writers and readers are run against
 * each other for several versions, since the layout grows with the version: later ones add a
 * timestamp and a text ending in NUL. Lowering computes the version and size that a given receiver
 * gets. The top bit of the version field is a flag, and the version number is read without it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/messages/wire_header.h"
#include "core/protocol/lowering.h"
#include "core/protocol/peer_header_check.h"
#include "core/protocol/typed_headers.h"

using namespace vyn::protocol;

namespace {

// The buffer has exactly the size the writer demands. It is filled with 0xEE so that a byte the
// writer leaves alone does not pass for a zero.
std::vector<std::uint8_t> written_video(const video_header& h, int version) {
    std::vector<std::uint8_t> out(video_typed_size(version, h.metadata.size()), 0xEE);
    EXPECT_TRUE(write_video_header(h, version, out.data(), std::uint32_t(out.size())));
    return out;
}

TEST(TypedHeaders, VideoRoundTripsByVersion) {
    video_header h;
    h.fourcc = 0x32435154;
    h.width = 1920;
    h.height = 540;
    h.frame_rate_n = 30000;
    h.frame_rate_d = 1001;
    h.aspect_ratio = 16.0f / 9;
    h.frame_format = wire_field_1;
    h.stream = 0;
    h.quality_timestamp = -7;
    h.timecode = 123456789012345;
    h.timestamp = 99;
    h.metadata = "<a/>";
    // Versions 1 and 2 take 48 bytes. From 3 on, 8 bytes of timestamp, the 4 characters and a NUL
    // make 61. What an old version cannot carry reads back as timestamp 0 and an empty text.
    for (int version : {1, 2, 3, 7}) {
        auto bytes = written_video(h, version);
        EXPECT_EQ(bytes.size(), version < 3 ? 48u : 57u + 4) << version;
        auto r = read_video_header(bytes.data(), std::uint32_t(bytes.size()), std::uint16_t(version | 0x8000));
        ASSERT_TRUE(r) << version;
        EXPECT_EQ(r->fourcc, h.fourcc);
        EXPECT_EQ(r->height, 540);
        EXPECT_EQ(r->frame_format, wire_field_1);
        EXPECT_EQ(r->stream, 0);
        EXPECT_EQ(r->quality_timestamp, -7);
        EXPECT_EQ(r->timecode, h.timecode);
        EXPECT_EQ(r->timestamp, version < 3 ? 0 : 99);
        EXPECT_EQ(r->metadata, version < 3 ? "" : "<a/>");
    }
    // Field offsets are the wire's: timecode at 40, timestamp at 48, text at 56.
    auto bytes = written_video(h, 7);
    EXPECT_EQ(vyn::bytes::load_le<std::int64_t>(bytes.data() + 40), h.timecode);
    EXPECT_EQ(vyn::bytes::load_le<std::int64_t>(bytes.data() + 48), 99);
    // Built from a bare pointer, so this also relies on the writer having put the NUL at offset
    // 60.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data() + 56)), "<a/>");
}

// Audio grows one version earlier than video: 24 bytes in version 1, then 8 for the timestamp and
// 1 for the NUL of the empty text, 33 in all.
TEST(TypedHeaders, AudioRoundTripsByVersion) {
    audio_header h{0x74776f66, 4, 2, 48000, 55, 66, ""};
    for (int version : {1, 2, 5}) {
        std::vector<std::uint8_t> out(audio_typed_size(version, 0));
        ASSERT_TRUE(write_audio_header(h, version, out.data(), std::uint32_t(out.size())));
        EXPECT_EQ(out.size(), version < 2 ? 24u : 33u);
        auto r = read_audio_header(out.data(), std::uint32_t(out.size()), std::uint16_t(version));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->samples, 4);
        EXPECT_EQ(r->channels, 2);
        EXPECT_EQ(r->sample_rate, 48000);
        EXPECT_EQ(r->timecode, 55);
        EXPECT_EQ(r->timestamp, version < 2 ? 0 : 66);
    }
}

TEST(TypedHeaders, ReadersRefuseWhatDoesNotFit) {
    // Filled with a letter so that no NUL is found anywhere until one is placed on purpose.
    std::vector<std::uint8_t> b(80, 'x');
    // Too short for the version.
    EXPECT_FALSE(read_video_header(b.data(), 47, 1));
    EXPECT_TRUE(read_video_header(b.data(), 48, 2));
    EXPECT_FALSE(read_video_header(b.data(), 56, 3));  // no room for the text's NUL
    EXPECT_FALSE(read_audio_header(b.data(), 23, 1));
    // One byte short of the 33 that version 2 needs even with an empty text.
    EXPECT_FALSE(read_audio_header(b.data(), 32, 2));
    // A text without its NUL inside the header.
    EXPECT_FALSE(read_video_header(b.data(), 80, 7));
    EXPECT_FALSE(read_audio_header(b.data(), 80, 5));
    // A NUL in the very last byte is enough: the text runs from offset 56 up to it, 80 - 56 - 1 =
    // 23 characters.
    b[79] = 0;
    auto v = read_video_header(b.data(), 80, 7);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->metadata.size(), 80u - 56 - 1);
    EXPECT_FALSE(read_metadata_header(b.data(), 7));
    EXPECT_TRUE(read_metadata_header(b.data(), 8));
}

TEST(TypedHeaders, WritersNeedTheExactSize) {
    video_header h;
    h.metadata = "abc";
    std::uint8_t out[64];
    // The right size is 56 + 3 + 1 = 60. A buffer one byte larger is refused as well as one too
    // small, so the size passed always equals the size written.
    EXPECT_FALSE(write_video_header(h, 7, out, 59));
    EXPECT_FALSE(write_video_header(h, 7, out, 61));
    EXPECT_TRUE(write_video_header(h, 7, out, 60));
    // Still three characters, so 60 is the right size and the refusal is due to the inner NUL, at
    // which a reader would end the text.
    h.metadata = std::string_view("a\0b", 3);
    EXPECT_FALSE(write_video_header(h, 7, out, 60));
}

TEST(TypedHeaders, MetadataPayloadNeedsItsNul) {
    const std::uint8_t ok[] = {'<', 'a', '/', '>', 0};
    const std::uint8_t open[] = {'<', 'a', '/', '>'};
    // The length passed in counts the NUL, the text returned does not. A length of 0 has no room
    // for one and is refused.
    EXPECT_EQ(*metadata_payload_text(ok, 5), "<a/>");
    EXPECT_FALSE(metadata_payload_text(open, 4));
    EXPECT_FALSE(metadata_payload_text(ok, 0));
}

TEST(Lowering, ByTypeAndReceiverVersion) {
    struct row {
        std::uint16_t type, version;
        std::uint32_t typed;
        int receiver;
        bool exists;
        std::uint16_t want_version;
        std::uint32_t want_typed;
    };
    // The version becomes the lower of the frame's and the receiver's, and the size follows it.
    // Type 0 at version 7 with 61 bytes goes to receiver 3 unchanged in size and to receiver 2 as
    // 48. Receiver 1 gets nothing from that frame, yet a frame already at version 1 does reach it.
    // Type 1 with 40 bytes becomes 24 for receiver 1, where the text is lost. An unknown type has
    // no lowered form.
    const row rows[] = {
        {0, 7, 61, 7, true, 7, 61},  {0, 7, 61, 9, true, 7, 61},  {0, 7, 61, 5, true, 5, 61},
        {0, 7, 61, 3, true, 3, 61},  {0, 7, 61, 2, true, 2, 48},  {0, 7, 61, 1, false, 0, 0},
        {0, 1, 48, 3, true, 1, 48},  {0, 1, 48, 1, true, 1, 48},  {1, 5, 33, 4, true, 4, 33},
        {1, 5, 33, 2, true, 2, 33},  {1, 5, 40, 1, true, 1, 24},  {1, 5, 33, 0, false, 0, 0},
        {2, 3, 8, 1, true, 1, 8},    {2, 3, 8, 0, false, 0, 0},   {2, 1, 8, 3, true, 1, 8},
        {9, 3, 8, 1, false, 0, 0},
    };
    for (const row& r : rows) {
        // The flag bit is set on the way in, while the expected version is the plain number.
        auto f = lower_to(r.type, std::uint16_t(r.version | 0x8000), r.typed, r.receiver);
        EXPECT_EQ(f.exists, r.exists) << r.type << " v" << r.version << " to " << r.receiver;
        if (!r.exists) continue;
        EXPECT_EQ(f.version, r.want_version) << r.type << " v" << r.version << " to " << r.receiver;
        EXPECT_EQ(f.typed_size, r.want_typed) << r.type << " v" << r.version << " to " << r.receiver;
    }
}

// Builds the wire header as a peer would send it: two 16-bit and two 32-bit fields, 2 + 2 + 4 + 4
// = 12 bytes.
std::array<std::uint8_t, 12> header(std::uint16_t version, std::uint16_t type, std::uint32_t typed,
                                    std::uint32_t payload) {
    std::array<std::uint8_t, 12> h;
    vyn::reference::wire_header_fields{version, type, typed, payload}.write(h.data());
    return h;
}

TEST(PeerHeaderCheck, BoundsCloseAtFirstValueOutside) {
    struct row {
        std::uint16_t version, type;
        std::uint32_t typed, payload;
        bool ok;
    };
    // Both limits are inclusive: a typed size from 8 to 1024 and a payload up to 16777216, with
    // the values just outside refused. The version must not be zero once the flag bit is taken
    // off, so 0x8000 fails like 0x0000. Types 0 and 1 are refused even with sizes that fit them;
    // of the types tried, only 2 passes.
    const row rows[] = {
        {0x8003, 2, 8, 10, true},          {0x8003, 2, 1024, 16777216, true}, {0x8003, 2, 7, 10, false},
        {0x8003, 2, 1025, 10, false},      {0x8003, 2, 8, 16777217, false},   {0x8000, 2, 8, 10, false},
        {0x0000, 2, 8, 10, false},         {0x8003, 0, 57, 10, false},        {0x8003, 1, 33, 10, false},
        {0x0003, 2, 8, 10, true},  // unscrambled: read, then dropped by the reader
    };
    for (const row& r : rows) {
        auto h = header(r.version, r.type, r.typed, r.payload);
        EXPECT_EQ(peer_header_acceptable(h.data()), r.ok) << std::hex << r.version << " " << r.type << " "
                                                          << std::dec << r.typed << " " << r.payload;
    }
}

TEST(PeerHeaderCheck, WebRequestsAreRefused) {
    for (const char* line : {"GET / HTTP/1.1", "POST /x HTTP/1.1", "GET\x02\x00"}) {
        // Zeroed first because the third text is short: strlen stops at its NUL after 4 bytes and
        // the rest of the header stays zero. The longer lines are cut to the 12 bytes a header
        // has.
        std::uint8_t h[12] = {};
        std::memcpy(h, line, std::min<std::size_t>(12, std::strlen(line)));
        EXPECT_FALSE(peer_header_acceptable(h)) << line;
    }
}

}  // namespace
