/*
 * Covers the two steps from the raw bytes of a video message header to a codec format. The reader
 * checks length, text and picture size and returns nothing for a bad header; the conversion then
 * replaces out-of-range field and stream values by defaults. Payload size and current time are
 * passed in by the caller, the time for headers too old to hold one. Headers are built byte by
 * byte at fixed offsets, so the reader is tested against the layout itself.
 */
#include "recv/video_stage/video_typed_header.h"

#include "codecs/framework/fourcc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vyn::reference::recv;
namespace C = Processing::VYN::Codecs;

namespace {

std::vector<uint8_t> header(uint32_t fourcc, int32_t w, int32_t h, int32_t ff, int32_t stream,
                            const std::string& meta, bool with_v3 = true) {
    // From version 3 on a header has 56 fixed bytes, the text and its NUL, so an empty text still
    // makes 57. The older layout stops at 48, before the timestamp.
    std::vector<uint8_t> b(with_v3 ? 57 + meta.size() : 48, 0);
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
    auto put64 = [&](size_t at, int64_t v) { std::memcpy(b.data() + at, &v, 8); };
    put32(0, int32_t(fourcc));
    put32(4, w);
    put32(8, h);
    put32(12, 60000);
    put32(16, 1001);
    const float aspect = 16.0f / 9.0f;
    std::memcpy(b.data() + 20, &aspect, 4);
    put32(24, ff);
    put32(28, stream);
    put64(32, 5);
    put64(40, 1234);
    if (with_v3) {
        put64(48, 98765);
        std::memcpy(b.data() + 56, meta.data(), meta.size());
    }
    return b;
}

}  // namespace

TEST(VideoTypedHeader, CurrentVersionToFormat) {
    auto b = header(C::fourcc::TQC7, 1920, 540, 1, 0, "<m/>");
    // The high bit on top of version 7 must not change how the header is read.
    auto h = read_video_typed_header(b.data(), uint32_t(b.size()), 7 | 0x8000);
    ASSERT_TRUE(h);
    // 777 becomes the data size. 42 is the caller's current time and must not show up, as this
    // header brings its own timestamp.
    const C::video_format f = video_format_from_header(*h, 777, 42);
    EXPECT_EQ(f.fourcc, C::fourcc::TQC7);
    EXPECT_TRUE(f.has_alpha);
    EXPECT_EQ(f.width, 1920);
    EXPECT_EQ(f.height, 540);
    EXPECT_EQ(f.frame_rate_n, 60000);
    EXPECT_EQ(f.frame_rate_d, 1001);
    EXPECT_FLOAT_EQ(f.aspect_ratio, 16.0f / 9.0f);
    EXPECT_EQ(f.frame_format, 1);
    EXPECT_EQ(f.stream_kind, 0);
    EXPECT_EQ(f.reserved, 5u);
    EXPECT_EQ(f.timecode, 1234);
    EXPECT_EQ(f.timestamp, 98765);
    EXPECT_EQ(f.data_size, 777u);
    ASSERT_NE(f.metadata, nullptr);
    EXPECT_STREQ(f.metadata, "<m/>");
}

TEST(VideoTypedHeader, OldVersionsTakeTheCurrentTimeAndNoText) {
    auto b = header(C::fourcc::TQC2, 64, 32, 7, 9, "", false);
    auto h = read_video_typed_header(b.data(), uint32_t(b.size()), 1);
    ASSERT_TRUE(h);
    const C::video_format f = video_format_from_header(*h, 10, 42);
    EXPECT_EQ(f.timestamp, 42);
    EXPECT_EQ(f.metadata, nullptr);
    EXPECT_FALSE(f.has_alpha);
    EXPECT_EQ(f.frame_format, 0);  // 7 is out of range: default
    EXPECT_EQ(f.stream_kind, 1);   // 9 likewise
    // An empty text (a lone NUL) means no metadata.
    auto e = header(C::fourcc::TQC2, 64, 32, 0, 1, "");
    auto he = read_video_typed_header(e.data(), uint32_t(e.size()), 7);
    ASSERT_TRUE(he);
    EXPECT_EQ(he->metadata, nullptr);
}

TEST(VideoTypedHeader, MalformedHeadersAreRefused) {
    auto good = header(C::fourcc::TQC2, 64, 32, 0, 1, "<a/>");
    // Text without its NUL inside the header.
    auto no_nul = good;
    // The last byte is the text's NUL; without it a string read would run past the end of the
    // header.
    no_nul.back() = 'x';
    EXPECT_FALSE(read_video_typed_header(no_nul.data(), uint32_t(no_nul.size()), 7));
    // Too short for the version.
    EXPECT_FALSE(read_video_typed_header(good.data(), 56, 3));
    // Version 2 needs exactly its 48 fixed bytes, so 47 fail and 48 pass. The 56 bytes tried for
    // version 3 are one short, as they leave no room for the NUL.
    EXPECT_FALSE(read_video_typed_header(good.data(), 47, 2));
    EXPECT_TRUE(read_video_typed_header(good.data(), 48, 2));
    EXPECT_FALSE(read_video_typed_header(nullptr, 0, 7));
    // Sizes out of range.
    for (auto [w, h] : {std::pair{-1, 32}, {64, -2}, {16385, 32}, {64, 16385}}) {
        // Each case spoils one dimension and leaves the other valid, so that width and height are
        // shown to be checked separately.
        auto b = header(C::fourcc::TQC2, w, h, 0, 1, "");
        EXPECT_FALSE(read_video_typed_header(b.data(), uint32_t(b.size()), 7)) << w << "x" << h;
    }
}

TEST(VideoTypedHeader, AlphaByFourcc) {
    for (uint32_t c : {C::fourcc::TQC3, C::make_fourcc('t', 'q', 'c', '3'), C::fourcc::TQC7,
                       C::make_fourcc('t', 'q', 'c', '7'), C::fourcc::TQCB, C::fourcc::TQCD,
                       C::fourcc::VYN3, C::fourcc::VYN7, C::fourcc::A264, C::fourcc::AEVC,
                       C::marked_fourcc(C::fourcc::A264), C::marked_fourcc(C::fourcc::AEVC)})
        EXPECT_TRUE(fourcc_has_alpha(c)) << std::hex << c;
    // The exact code decides, not the codec behind it: marked A264 has alpha but marked TQC7 does
    // not, and lower-case a264 does not although A264 does.
    for (uint32_t c : {C::fourcc::TQC0, C::fourcc::TQC2, C::fourcc::H264,
                       C::marked_fourcc(C::fourcc::TQC7), C::make_fourcc('a', '2', '6', '4')})
        EXPECT_FALSE(fourcc_has_alpha(c)) << std::hex << c;
}
