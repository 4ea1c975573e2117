/*
 * Checks the arithmetic that leads from a video format to the size of a compressed picture,
 * without building an encoder. Picture size, field and alpha choose a FourCC, which the chroma
 * setting may replace; the FourCC and pixel rate then give a bit rate, the quality factor scales
 * it, and dividing by the frame rate gives target and maximum bytes. Other tests cover the buffer
 * bound, the header flags and reading the settings from a store. The expected values are literals
 * or short formulas, so a changed table entry or rounding shows up here.
 */
#include "codecs/framework/bitrate_estimate.h"
#include "codecs/framework/fourcc.h"
#include "send/video_compressor/picture_sizes.h"
#include "send/video_compressor/tqc_settings.h"
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace C = Processing::VYN::Codecs;
using namespace C::fourcc;

// Cases sit on both sides of the limit: 1920x1080 still gets TQC2 and 1088 lines get TQC0. A field
// has half the lines, so its limit lies at 540. Alpha gives TQC7 whatever the size, and an empty
// picture counts as small.
TEST(ChooseTqcFourcc, BySizeFieldAndAlpha) {
    struct Case {
        int w, h;
        bool field, alpha;
        uint32_t expected;
    };
    const Case cases[] = {
        {1920, 1080, false, false, TQC2}, {1920, 1088, false, false, TQC0},
        {1920, 540, true, false, TQC2},   {1920, 541, true, false, TQC0},
        {3840, 2160, false, false, TQC0}, {1280, 720, false, true, TQC7},
        {3840, 2160, false, true, TQC7},  {0, 0, false, false, TQC2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(C::choose_tqc_fourcc(c.w, c.h, c.field, c.alpha), c.expected)
            << c.w << "x" << c.h << " field " << c.field << " alpha " << c.alpha;
}

TEST(RemapTqcFourcc, ChromaModes) {
    const uint32_t auto_ = C::tqc_chroma_mode_from_text("auto");
    const uint32_t m420 = C::tqc_chroma_mode_from_text("4:2:0");
    const uint32_t m444 = C::tqc_chroma_mode_from_text("4:4:4");
    EXPECT_EQ(auto_, C::tqc_chroma_auto);
    EXPECT_EQ(m420, C::tqc_chroma_420);
    // There is no separate mode for 4:4:4 here; it shares the one for 4:2:2.
    EXPECT_EQ(m444, C::tqc_chroma_422);
    // One trailing space makes the text unknown, and unknown text falls back to auto, while the
    // suffix ":4" in the next lines is accepted and changes nothing.
    EXPECT_EQ(C::tqc_chroma_mode_from_text("4:2:0 "), C::tqc_chroma_auto);
    EXPECT_EQ(C::tqc_chroma_mode_from_text("4:2:0:4"), C::tqc_chroma_420);
    EXPECT_EQ(C::tqc_chroma_mode_from_text("4:2:2:4"), C::tqc_chroma_422);
    EXPECT_EQ(C::tqc_chroma_mode_from_text("4:4:4:4"), C::tqc_chroma_422);
    EXPECT_EQ(C::tqc_chroma_mode_from_text("4:2:2"), C::tqc_chroma_422);

    struct Case {
        uint32_t mode, in, out;
    };
    // The 4:2:0 mode turns TQC2 into TQC0 and TQC3 into TQC7, the 4:2:2 mode turns TQC0 and TQC4
    // into TQC2, and auto leaves its inputs alone. Codes outside the mapping, such as TQC8 and
    // H264, pass through.
    const Case cases[] = {
        {C::tqc_chroma_420, TQC2, TQC0}, {C::tqc_chroma_420, TQC7, TQC7},
        {C::tqc_chroma_422, TQC0, TQC2}, {C::tqc_chroma_422, TQC4, TQC2},
        {C::tqc_chroma_auto, TQC0, TQC0}, {C::tqc_chroma_auto, TQC7, TQC7},
        {C::tqc_chroma_420, TQC3, TQC7}, {C::tqc_chroma_auto, TQC3, TQC3},
        {C::tqc_chroma_422, C::make_fourcc('T', 'Q', 'C', '8'), C::make_fourcc('T', 'Q', 'C', '8')},
        {C::tqc_chroma_422, H264, H264},
    };
    for (const Case& c : cases) {
        C::tqc_settings s;
        s.chroma_mode = c.mode;
        EXPECT_EQ(C::remap_tqc_fourcc(s, c.in), c.out) << "mode " << c.mode << " " << std::hex << c.in;
    }
}

// The setting is a percentage held between 0.1 and 5: 250 gives 2.5, 1000 would give 10 and is cut
// to 5, and zero or negative values end at 0.1.
TEST(TqcSettings, QualityFactor) {
    EXPECT_FLOAT_EQ(C::tqc_quality_factor(100), 1.0f);
    EXPECT_FLOAT_EQ(C::tqc_quality_factor(1000), 5.0f);
    EXPECT_FLOAT_EQ(C::tqc_quality_factor(0), 0.1f);
    EXPECT_FLOAT_EQ(C::tqc_quality_factor(-50), 0.1f);
    EXPECT_FLOAT_EQ(C::tqc_quality_factor(250), 2.5f);
}

// Width x height x fps is looked up in a table of pairs, with straight lines between them and the
// end values beyond. For 1920x1080 at 60 the table gives 90 + 110 / 7 = 105.714 Mbit/s, and the
// TQC2 factor of 1.25 makes it 132142856. H264 and HEVC have tables of their own and no such
// factor. Lower-case and marked codes count as the plain ones, and uncompressed UYVY gives 0.
TEST(EstimateBitrate, TablesAndFactors) {
    struct Case {
        int64_t w, h, fps;
        uint32_t code;
        int32_t expected;
    };
    // The arithmetic is single precision: 140625000 comes out as 140624992.
    const Case cases[] = {
        {1920, 1080, 30, TQC2, 112500000},  // exactly the 62208000 pair: 90 Mbit/s x 1.25
        {1920, 1080, 30, TQC7, 140624992},  // x 1.5625
        {1920, 1080, 30, C::make_fourcc('t', 'q', 'c', '0'), 112500000},
        {1920, 1080, 30, C::marked_fourcc(TQC2), 112500000},
        {0, 0, 0, TQC2, 6250000},            // pixel rate 0: 5 Mbit/s
        {1920, 1080, 60, TQC2, 132142856},   // 90 + 1/7 of (200 - 90)
        {1920, 1080, 30, H264, 10600000},    // 10 + 0.1 x (16 - 10)
        {1920, 1080, 30, HEVC, 7400000},     // 7 + 0.1 x (11 - 7)
        {1920, 1080, 30, C::make_fourcc('h', 'e', 'v', 'c'), 7400000},
        {16000, 16000, 60, TQC2, 875000000},  // beyond the last pair: 700
        {1920, 1080, 30, A264, 0},
        {1920, 1080, 30, UYVY, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(C::estimate_bitrate(c.w, c.h, c.fps, c.code), c.expected)
            << c.w << "x" << c.h << "@" << c.fps << " " << std::hex << c.code;
    // 1280x720@30 = 27648000 px/s, a third of the way from 6 to 10 Mbit/s.
    EXPECT_NEAR(C::estimate_bitrate(1280, 720, 30, H264), 7333333, 8);
}

TEST(EstimateBitrate, ScaleAndSizes) {
    EXPECT_EQ(C::scale_bitrate_for_tqc(2.0f, TQC2, 1000), 2000);
    // 500.5 is rounded up to 501. TQC6 and H264 below are returned unscaled.
    EXPECT_EQ(C::scale_bitrate_for_tqc(0.5f, TQC7, 1001), 501);
    EXPECT_EQ(C::scale_bitrate_for_tqc(2.0f, C::make_fourcc('T', 'Q', 'C', '6'), 1000), 1000);
    EXPECT_EQ(C::scale_bitrate_for_tqc(2.0f, H264, 1000), 1000);
    // The top TQC2 rate at the largest quality factor saturates.
    EXPECT_EQ(C::scale_bitrate_for_tqc(5.0f, TQC2, 875000000), INT32_MAX);
    const float five = 5.0f;
    const C::picture_sizes big = C::frame_picture_sizes(16000, 16000, 60, TQC2, &five);
    // 5 x 875000000 does not fit in 32 bits, so the target comes from the saturated rate:
    // 2147483647 / 480 = 4473924 bytes.
    EXPECT_EQ(big.target, INT32_MAX / (8 * 60));

    EXPECT_EQ(C::rounded_frames_per_second(30000, 1001), 30);
    EXPECT_EQ(C::rounded_frames_per_second(60000, 1001), 60);
    EXPECT_EQ(C::rounded_frames_per_second(25, 1), 25);
    // A zero denominator gives 0 instead of a division by zero.
    EXPECT_EQ(C::rounded_frames_per_second(30000, 0), 0);

    // Both sides grow by 16 before the multiplication, with 4 bytes a pixel or 6 with alpha, and
    // the result is rounded up to a multiple of 16.
    EXPECT_EQ(C::max_compressed_size(1920, 1080, false), (1096 * 1936 * 4 + 15) / 16 * 16);
    EXPECT_EQ(C::max_compressed_size(1920, 1080, true), (1096 * 1936 * 6 + 15) / 16 * 16);
    EXPECT_EQ(C::max_compressed_size(1, 1, false) % 16, 0);
    EXPECT_EQ(C::max_compressed_size(1, 1, false), 1168);  // 17 x 17 x 4 = 1156, + 15, down to 16s
}

TEST(TqcHeaderFlags, NewFramingAndModeBits) {
    // Byte 6 is set here as well, but the mode bits count only when byte 0 marks the new framing,
    // so both checks must be false.
    uint8_t old_framing[8] = {96, 4, 0, 0, 0, 0, 3, 0};
    uint8_t new_plain[8] = {196, 0, 0, 0, 0, 0, 0, 0};
    uint8_t new_short_dc[8] = {188, 0, 0, 0, 0, 0, 3, 0};
    uint8_t hundred[8] = {100, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_FALSE(C::tqc_header_is_new_format(old_framing, 8));
    EXPECT_FALSE(C::tqc_header_mode_bits_set(old_framing, 8));
    EXPECT_TRUE(C::tqc_header_is_new_format(new_plain, 8));
    EXPECT_FALSE(C::tqc_header_mode_bits_set(new_plain, 8));
    EXPECT_TRUE(C::tqc_header_mode_bits_set(new_short_dc, 8));
    EXPECT_TRUE(C::tqc_header_is_new_format(hundred, 8));
    EXPECT_TRUE(C::tqc_header_mode_bits_set(hundred, 8));
    EXPECT_FALSE(C::tqc_header_mode_bits_set(new_short_dc, 6));  // byte 6 not in the buffer
    // With a length of 0 not even byte 0 may be read.
    EXPECT_FALSE(C::tqc_header_is_new_format(new_plain, 0));
}

TEST(PictureSizes, FrameAndFieldExamples) {
    // 1920x1080 at 30000/1001, TQC2: f = 30, b = 112.5 Mbit/s.
    const auto f = C::rounded_frames_per_second(30000, 1001);
    const C::picture_sizes frame = C::frame_picture_sizes(1920, 1080, f, TQC2, nullptr);
    // 112500000 / (8 x 30) = 468750 bytes, and the maximum is four thirds of that.
    EXPECT_EQ(frame.target, 468750);
    EXPECT_EQ(frame.maximum, 625000);
    // False asks for the share of one field, which halves both numbers; true keeps the whole
    // frame's.
    const C::picture_sizes field = C::engine_a_picture_sizes(frame, false);
    EXPECT_EQ(field.target, 234375);
    EXPECT_EQ(field.maximum, 312500);
    const C::picture_sizes prog = C::engine_a_picture_sizes(frame, true);
    EXPECT_EQ(prog.target, 468750);
    EXPECT_EQ(prog.maximum, 625000);

    // No frame rate: 5 Mbit/s but T = 0.
    const C::picture_sizes none = C::frame_picture_sizes(1920, 1080, 0, TQC2, nullptr);
    EXPECT_EQ(none.target, 0);
    EXPECT_EQ(none.maximum, 0);

    // A scale of 2 doubles the Tavicor target, not an H.264 one.
    const float two = 2.0f;
    // The last argument is a pointer so that null can mean no scaling.
    EXPECT_EQ(C::frame_picture_sizes(1920, 1080, f, TQC2, &two).target, 937500);
    EXPECT_EQ(C::frame_picture_sizes(1920, 1080, f, H264, &two).target,
              C::frame_picture_sizes(1920, 1080, f, H264, nullptr).target);
}

TEST(TqcSettings, ReadFromAStore) {
    // A store without content must give the same result as quality 100 and mode "auto".
    Processing::VYN::Config::settings defaults(nullptr);
    C::tqc_settings d = C::read_tqc_settings(defaults);
    EXPECT_FLOAT_EQ(d.quality_factor, 1.0f);
    EXPECT_EQ(d.chroma_mode, C::tqc_chroma_auto);
}

TEST(TqcSettings, ReadFromObjectJson) {
    // The keys are nested objects, one level for each part of the name. Quality 1000 also shows
    // that the limit of 5 is applied on reading.
    Processing::VYN::Config::settings store(R"({"vyn":{"codec":{"tqc":{"quality":1000,"mode":"4:2:0"}}}})");
    C::tqc_settings s = C::read_tqc_settings(store);
    EXPECT_FLOAT_EQ(s.quality_factor, 5.0f);
    EXPECT_EQ(s.chroma_mode, C::tqc_chroma_420);
}
