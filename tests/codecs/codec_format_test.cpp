/*
 * Checks the values that default-constructed video and audio formats carry, and how a FourCC maps
 * to a Tavicor digit and to its marked form. A default video format already describes UYVY at
 * 30000/1001 without a picture size, so it does not count as empty, while the one from empty() has
 * even its size field zeroed. The FourCC cases feed the result of tavicor_digit straight into
 * tavicor_decodable_digit.
 */
#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_format.h"

#include <gtest/gtest.h>

namespace C = Processing::VYN::Codecs;

TEST(VideoFormat, DefaultsAndEmpty) {
    const C::video_format f;
    EXPECT_EQ(f.size, 80u);
    EXPECT_EQ(f.fourcc, C::make_fourcc('U', 'Y', 'V', 'Y'));
    EXPECT_EQ(f.frame_rate_n, 30000);
    EXPECT_EQ(f.frame_rate_d, 1001);
    EXPECT_EQ(f.frame_format, 0);
    EXPECT_EQ(f.stream_kind, 1);
    EXPECT_EQ(f.data_size, 0u);
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.height, 0);
    EXPECT_FALSE(f.has_alpha);
    EXPECT_EQ(f.aspect_ratio, 0.0f);
    EXPECT_EQ(f.timecode, 0);
    EXPECT_EQ(f.timestamp, 0);
    EXPECT_EQ(f.reserved, 0u);
    EXPECT_EQ(f.metadata, nullptr);
    EXPECT_FALSE(f.is_empty());

    const C::video_format e = C::video_format::empty();
    EXPECT_TRUE(e.is_empty());
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(e.stream_kind, 0);
    EXPECT_EQ(e.frame_rate_n, 0);
}

TEST(AudioFormat, Defaults) {
    const C::audio_format a;
    EXPECT_EQ(a.size, 48u);
    EXPECT_EQ(a.fourcc, C::make_fourcc('F', 'L', 'T', 'p'));
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.sample_rate, 48000);
    EXPECT_EQ(a.samples, 0);
    EXPECT_EQ(a.data_size, 0u);
    EXPECT_EQ(a.timecode, 0);
    EXPECT_EQ(a.metadata, nullptr);
}

TEST(Fourcc, TavicorDigit) {
    struct Case {
        uint32_t code;
        uint32_t digit;
        bool decodable;
    };
    // Digit 3 is a valid Tavicor digit but not a decodable one, so code that gets a digit of 9 or
    // less still has to ask the second function.
    const Case cases[] = {
        {C::fourcc::TQC0, 0, true},  {C::fourcc::TQC2, 2, true},
        {C::fourcc::TQC3, 3, false}, {C::fourcc::TQC4, 4, true},
        {C::fourcc::TQC7, 7, true},  {C::fourcc::TQC9, 9, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(C::tavicor_digit(c.code), c.digit);
        EXPECT_EQ(C::tavicor_decodable_digit(C::tavicor_digit(c.code)), c.decodable);
    }
    // Not Tavicor: above 9 (lower case, marked, other codecs, the letter digits).
    for (uint32_t code : {C::make_fourcc('t', 'q', 'c', '2'), C::marked_fourcc(C::fourcc::TQC2),
                          C::fourcc::UYVY, C::fourcc::H264, C::fourcc::TQCB,
                          C::make_fourcc('T', 'Q', 'C', '/')})
        EXPECT_GT(C::tavicor_digit(code), 9u) << std::hex << code;
    // Marking sets the top bit of each byte: 'H' goes from 0x48 to 0xC8, and the whole code from
    // 0x34363248 to 0xB4B6B2C8.
    EXPECT_EQ(C::marked_fourcc(C::fourcc::H264), 0xB4B6B2C8u);
}
