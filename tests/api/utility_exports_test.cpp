/*
 * Runs the audio and the V210/P216 conversions on small frames built by hand and compares the
 * output with values worked out beforehand. A test fills a source frame, points the destination at
 * a buffer of its own and calls the export, so all sample memory belongs to the test. The round
 * trips feed one conversion's destination into the inverse one, which then relies on the sizes and
 * counts that the first call wrote into the header. Buffers and fields are preset to telling
 * values where a test must show that something was cleared or left alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "vyn.h"

namespace {

// One channel of one sample a row, so the output depends on scale and clamp alone. No row wants 0,
// the preset of out, so a call that wrote nothing would fail.
TEST(UtilityAudio, SixteenBitScaleAndClamp) {
    struct row {
        float in;
        int want;
    };
    // The scale is 32767 and the fraction is dropped: 0.5 gives 16383.5 and so 16383. 2.0 gives
    // 65534, held at 32767, and -2.0 is held at -32768, one step further than -1.0 reaches. NaN
    // must come out as the upper limit.
    const row rows[] = {{1.0f, 32767}, {2.0f, 32767}, {-2.0f, -32768}, {-1.0f, -32767},
                        {0.5f, 16383}, {std::numeric_limits<float>::quiet_NaN(), 32767}};
    for (const row& r : rows) {
        float plane[1] = {r.in};
        std::int16_t out[1] = {0};
        VYNlib_audio_frame_v2_t src;
        src.sample_count = 1;
        src.channel_count = 1;
        // Strides count bytes: one float is 4.
        src.channel_stride = 4;
        src.data = plane;
        VYNlib_audio_frame_interleaved_16s_t dst;
        // An input although it sits in the destination: the caller chooses the level before the
        // call.
        dst.reference_db = 0;
        dst.data = out;
        VYNlib_util_audio_to_interleaved_16s_v2(&src, &dst);
        EXPECT_EQ(out[0], r.want) << r.in;
    }

    // 32767 at 0 dB is 1.0; at 20 dB it stands for 10.0.
    std::int16_t in[2] = {32767, -32767};
    float planes[2];
    VYNlib_audio_frame_interleaved_16s_t src;
    src.sample_count = 1;
    // One sample of two channels: in[0] goes to the first plane and in[1] to the second, 4 bytes
    // on.
    src.channel_count = 2;
    src.data = in;
    VYNlib_audio_frame_t dst;
    dst.data = planes;
    dst.channel_stride = 4;
    src.reference_db = 0;
    VYNlib_util_audio_from_interleaved_16s(&src, &dst);
    EXPECT_EQ(planes[0], 1.0f);
    EXPECT_EQ(planes[1], -1.0f);
    // The gain is 10^(dB/20), so 20 dB multiplies by 10. The check allows for rounding in that
    // gain.
    src.reference_db = 20;
    VYNlib_util_audio_from_interleaved_16s(&src, &dst);
    EXPECT_NEAR(planes[0], 10.0f, 1e-5f);
}

TEST(UtilityAudio, ThirtyTwoBitSaturates) {
    float plane[3] = {1.0f, -1.0f, 0.25f};
    std::int32_t out[3];
    VYNlib_audio_frame_v3_t src;
    src.sample_count = 3;
    src.channel_count = 1;
    src.channel_stride = 12;
    src.data = reinterpret_cast<std::uint8_t*>(plane);
    VYNlib_audio_frame_interleaved_32s_t dst;
    dst.data = out;
    EXPECT_TRUE(VYNlib_util_audio_to_interleaved_32s_v3(&src, &dst));
    // Here the scale is 2^31, not the largest value as with 16 bits. 1.0 would become 2147483648,
    // one too many for the type, and saturates, while -1.0 fits exactly. 0.25 gives 2^31 / 4 =
    // 536870912.
    EXPECT_EQ(out[0], 2147483647);
    EXPECT_EQ(out[1], -2147483647 - 1);
    EXPECT_EQ(out[2], 536870912);

    float back[3];
    VYNlib_audio_frame_v2_t planar;
    planar.data = back;
    planar.channel_stride = 12;
    // Stale values that the conversion must clear, or they would pass for those of the new audio.
    planar.metadata = "<x/>";
    planar.timestamp = 77;
    // The sample and channel counts in dst come from the first conversion; the test did not set
    // them.
    VYNlib_util_audio_from_interleaved_32s_v2(&dst, &planar);
    EXPECT_EQ(back[1], -1.0f);
    EXPECT_EQ(back[2], 0.25f);
    EXPECT_EQ(planar.metadata, nullptr);
    EXPECT_EQ(planar.timestamp, 0);
    EXPECT_EQ(planar.sample_count, 3);
}

TEST(UtilityAudio, NullDestinationDataAndFourCCChecks) {
    float plane[2] = {0.5f, 0.5f};
    VYNlib_audio_frame_t src;
    src.sample_count = 2;
    src.channel_count = 1;
    src.channel_stride = 8;
    src.data = plane;
    VYNlib_audio_frame_interleaved_16s_t dst;
    // Set to other than zero so that the comparison below proves a full reset.
    dst.reference_db = 12;
    dst.sample_rate = 44100;
    dst.data = nullptr;
    VYNlib_util_audio_to_interleaved_16s(&src, &dst);
    VYNlib_audio_frame_interleaved_16s_t zero;
    // memset clears padding as well as fields and memcmp compares both, so the export has to leave
    // every byte of the frame zero.
    std::memset(static_cast<void*>(&zero), 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&dst, &zero, sizeof zero), 0);

    // v3 from-conversion: destination FourCC must be FLTp.
    std::int16_t in[2] = {1, 2};
    VYNlib_audio_frame_interleaved_16s_t isrc;
    isrc.sample_count = 2;
    isrc.channel_count = 1;
    isrc.data = in;
    float out[2] = {9, 9};
    VYNlib_audio_frame_v3_t v3;
    v3.fourcc = VYNlib_fourcc_Opus;
    v3.data = reinterpret_cast<std::uint8_t*>(out);
    v3.sample_rate = 1234;
    // A refusal must leave the caller's frame as it was, header and samples alike.
    EXPECT_FALSE(VYNlib_util_audio_from_interleaved_16s_v3(&isrc, &v3));
    EXPECT_EQ(v3.sample_rate, 1234);
    EXPECT_EQ(out[0], 9.0f);
    // ... and null data zeroes it to an empty FLTp frame.
    v3.data = nullptr;
    // The FourCC was last set to Opus, which was refused a moment ago, so null data has to be
    // looked at before the FourCC.
    EXPECT_TRUE(VYNlib_util_audio_from_interleaved_16s_v3(&isrc, &v3));
    EXPECT_EQ(v3.sample_rate, 0);
    EXPECT_EQ(v3.fourcc, VYNlib_fourcc_FLTp);

    // v3 to-conversion: source FourCC must be FLTp.
    VYNlib_audio_frame_v3_t s3;
    s3.fourcc = VYNlib_fourcc_Opus;
    s3.data = reinterpret_cast<std::uint8_t*>(plane);
    std::int16_t o16[2] = {5, 5};
    VYNlib_audio_frame_interleaved_16s_t d16;
    d16.data = o16;
    d16.sample_rate = 1;
    // Now the planar frame is the source, so its FourCC decides and the interleaved destination
    // stays untouched.
    EXPECT_FALSE(VYNlib_util_audio_to_interleaved_16s_v3(&s3, &d16));
    EXPECT_EQ(d16.sample_rate, 1);
    EXPECT_EQ(o16[0], 5);
}

TEST(UtilityAudio, FloatCopyThroughStridedPlanesAndEmptyFrames) {
    // Three channels of five samples, planes 32 bytes apart.
    float planes[3][8];
    // Each value names its place: channel 2, sample 4 holds 204.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 8; ++i) planes[c][i] = c * 100.0f + i;
    float inter[15];
    VYNlib_audio_frame_v2_t src;
    src.sample_count = 5;
    src.channel_count = 3;
    // 32 bytes are eight floats, of which five are samples and three are padding.
    src.channel_stride = 32;
    src.timecode = 42;
    src.data = &planes[0][0];
    VYNlib_audio_frame_interleaved_32f_t mid;
    mid.data = inter;
    VYNlib_util_audio_to_interleaved_32f_v2(&src, &mid);
    EXPECT_EQ(mid.timecode, 42);
    // Interleaved index is channels x sample + channel: 3 x 4 + 2 = 14, the last of the 15.
    EXPECT_EQ(inter[3 * 4 + 2], 204.0f);

    float back[3][8] = {};
    VYNlib_audio_frame_t dst;
    dst.data = &back[0][0];
    dst.channel_stride = 32;
    VYNlib_util_audio_from_interleaved_32f(&mid, &dst);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(back[c][i], planes[c][i]);
    // The first float of padding in channel 0 keeps its zero: the copy stops at the sample count,
    // not at the stride.
    EXPECT_EQ(back[0][5], 0.0f);

    // No channels: only the header fields travel.
    mid.channel_count = 0;
    mid.sample_rate = 32000;
    VYNlib_util_audio_from_interleaved_32f(&mid, &dst);
    EXPECT_EQ(dst.sample_rate, 32000);
    EXPECT_EQ(dst.channel_count, 0);
}

// One V210 group of six pixels with distinct values, then what follows.
std::vector<std::uint8_t> v210_line(int groups) {
    std::vector<std::uint8_t> line(16 * groups);
    for (int g = 0; g < groups; ++g)
        for (int w = 0; w < 4; ++w) {
            // Group g starts at 100 + 12g and each word takes the next three values, so group 1
            // starts at 112. A field has 10 bits, which holds up to 77 groups: the last value is
            // then 1023.
            std::uint32_t a = 100 + g * 12 + w * 3, b = a + 1, c = a + 2;
            // The two top bits belong to no component. They are set so that a conversion that
            // forgot to mask them would show.
            std::uint32_t word = a | (b << 10) | (c << 20) | (3u << 30);
            std::memcpy(&line[16 * g + 4 * w], &word, 4);
        }
    return line;
}

// A P216 picture with its own buffer: the luma lines, then as many samples of interleaved chroma.
// f.data points into buf, so a copy of this struct would still point at the original's samples.
struct p216_frame {
    std::vector<std::uint16_t> buf;
    VYNlib_video_frame_v2_t f;
    // The four extra samples catch writes past the end. P216 values made from 10 bits have six
    // zero low bits, which 0xBEEF has not, so the filler cannot be mistaken for output.
    p216_frame(int width, int height) : buf(std::size_t(width) * 2 * height + 4, 0xBEEF) {
        f.width = width;
        f.height = height;
        f.stride = width * 2;
        f.data = reinterpret_cast<std::uint8_t*>(buf.data());
    }
    std::uint16_t luma(int x) const { return buf[std::size_t(x)]; }
    // Valid because the lines are tight: the chroma starts after width x height samples.
    std::uint16_t chroma(int i) const { return buf[std::size_t(f.width) * f.height + i]; }
};

TEST(UtilityVideo, V210ToP216GroupsAndPartialWidths) {
    // Values in the order the layout holds them: word w = (a, a+1, a+2).
    // Y0=w0.1 Y1=w1.0 Y2=w1.2 Y3=w2.1 Y4=w3.0 Y5=w3.2; Cb0 w0.0 Cr0 w0.2
    // Cb1 w1.1 Cr1 w2.0 Cb2 w2.2 Cr2 w3.1.
    const int y_want[6] = {101, 103, 105, 107, 109, 111};
    const int c_want[6] = {100, 102, 104, 106, 108, 110};
    // Six pixels fill one group exactly; the seventh is alone in the next, and 4:2:2 chroma needs
    // pairs.
    for (int width : {6, 7}) {
        auto line = v210_line(2);
        VYNlib_video_frame_v2_t src;
        src.width = width;
        src.height = 1;
        src.stride = 32;
        src.data = line.data();
        src.metadata = "<m/>";
        src.timecode = 5;
        p216_frame dst(width, 1);
        VYNlib_util_V210_to_P216(&src, &dst.f);
        EXPECT_EQ(dst.f.fourcc, VYNlib_fourcc_P216);
        // Compares pointers: the destination shares the source's text.
        EXPECT_EQ(dst.f.metadata, src.metadata);
        EXPECT_EQ(dst.f.timecode, 5);
        for (int i = 0; i < 6; ++i) {
            // The 10 bits move to the top of the 16: 101 becomes 101 x 64 = 6464.
            EXPECT_EQ(dst.luma(i), y_want[i] << 6) << width << " " << i;
            EXPECT_EQ(dst.chroma(i), c_want[i] << 6) << width << " " << i;
        }
        if (width == 7) {
            EXPECT_EQ(dst.luma(6), 0xBEEF);  // a lone last pixel is not written
            EXPECT_EQ(dst.chroma(6), 0xBEEF);
        }
    }
    // Width 8: two more pixels from the second group (Y0, Y1, Cb0, Cr0 only).
    auto line = v210_line(2);
    VYNlib_video_frame_v2_t src;
    src.width = 8;
    src.height = 1;
    src.stride = 32;
    src.data = line.data();
    p216_frame dst(8, 1);
    VYNlib_util_V210_to_P216(&src, &dst.f);
    // The second group starts at 112, so Cb0, Y0, Cr0 and Y1 are 112, 113, 114 and 115.
    EXPECT_EQ(dst.luma(6), 113 << 6);
    EXPECT_EQ(dst.luma(7), 115 << 6);
    EXPECT_EQ(dst.chroma(7), 114 << 6);
    // Width 1: header only.
    p216_frame one(1, 1);
    src.width = 1;
    VYNlib_util_V210_to_P216(&src, &one.f);
    EXPECT_EQ(one.f.width, 1);
    EXPECT_EQ(one.luma(0), 0xBEEF);
}

TEST(UtilityVideo, LinesAndTheChromaPlaneFollowTheStrides) {
    // Two lines that differ, padded strides on both sides: line r of the
    // source lands at r x stride of each plane, chroma after height lines.
    const int width = 6, height = 2, v210_stride = 48, p216_stride = 16;
    std::vector<std::uint8_t> v210(v210_stride * height, 0);
    for (int r = 0; r < height; ++r)
        for (int w = 0; w < 4; ++w) {
            std::uint32_t a = 200 * (r + 1) + w * 3;
            // The top bits stay 0 here, unlike in v210_line, so that the final comparison with a
            // buffer that began as zeros can be exact.
            std::uint32_t word = a | ((a + 1) << 10) | ((a + 2) << 20);
            std::memcpy(&v210[v210_stride * r + 4 * w], &word, 4);
        }
    VYNlib_video_frame_v2_t src;
    src.width = width;
    src.height = height;
    src.stride = v210_stride;
    src.data = v210.data();
    std::vector<std::uint16_t> planes(p216_stride / 2 * height * 2, 0xBEEF);
    VYNlib_video_frame_v2_t mid;
    // Width and height are left to the conversion, which must fill them in for the way back.
    mid.stride = p216_stride;
    mid.data = reinterpret_cast<std::uint8_t*>(planes.data());
    VYNlib_util_V210_to_P216(&src, &mid);
    // Counted in 16-bit samples: 8 a line, and chroma from sample 16.
    const std::size_t line = p216_stride / 2, chroma = line * height;
    for (int r = 0; r < height; ++r) {
        const int a = 200 * (r + 1);
        EXPECT_EQ(planes[line * r + 0], (a + 1) << 6) << r;      // Y0
        EXPECT_EQ(planes[line * r + 5], (a + 11) << 6) << r;     // Y5
        EXPECT_EQ(planes[chroma + line * r + 0], a << 6) << r;   // Cb0
        EXPECT_EQ(planes[chroma + line * r + 5], (a + 10) << 6) << r;  // Cr2
        EXPECT_EQ(planes[line * r + 6], 0xBEEF) << r;            // stride padding untouched
    }
    std::vector<std::uint8_t> back(v210_stride * height, 0);
    VYNlib_video_frame_v2_t out;
    out.stride = v210_stride;
    out.data = back.data();
    VYNlib_util_P216_to_V210(&mid, &out);
    // Whole buffers are compared, so a write into the line padding would fail as well.
    EXPECT_EQ(back, v210);
}

TEST(UtilityVideo, P216ToV210RoundTripKeepsUnwrittenBits) {
    const int width = 10, height = 2;  // one whole and one four-pixel group a line
    std::vector<std::uint8_t> v210(32 * height);
    for (int r = 0; r < height; ++r) {
        auto l = v210_line(2);
        std::memcpy(&v210[32 * r], l.data(), 32);
    }
    VYNlib_video_frame_v2_t a;
    a.width = width;
    a.height = height;
    a.stride = 32;
    a.data = v210.data();
    p216_frame mid(width, height);
    VYNlib_util_V210_to_P216(&a, &mid.f);

    std::vector<std::uint8_t> out(32 * height, 0xFF);  // all bits set beforehand
    VYNlib_video_frame_v2_t b;
    b.stride = 32;
    b.data = out.data();
    VYNlib_util_P216_to_V210(&mid.f, &b);
    EXPECT_EQ(b.fourcc, VYNlib_fourcc_V210);
    // Written fields equal the source; bits 30-31 and the fields no pixel
    // fills (Y4, Y5, Cr2 and Cb2 of the second group) keep their 1 bits.
    for (int r = 0; r < height; ++r) {
        for (int w = 0; w < 4; ++w) {
            std::uint32_t got, want;
            std::memcpy(&got, &out[32 * r + 4 * w], 4);
            std::memcpy(&want, &v210[32 * r + 4 * w], 4);
            // Whole words can be compared because the top bits are 1 on both sides: v210_line sets
            // them, and out had them beforehand.
            EXPECT_EQ(got, want) << r << " word " << w;
        }
        std::uint32_t w2, w3, src2;
        std::memcpy(&w2, &out[32 * r + 16 + 8], 4);
        std::memcpy(&w3, &out[32 * r + 16 + 12], 4);
        std::memcpy(&src2, &v210[32 * r + 16 + 8], 4);
        EXPECT_EQ(w3, 0xFFFFFFFFu);                               // Y4, Cr2, Y5 untouched
        EXPECT_EQ(w2 & 0x3FF, src2 & 0x3FF);                    // Cr1 written
        // Twelve bits remain after the shift: ten of Cb2 and the two unused ones.
        EXPECT_EQ(w2 >> 20, 0xFFFu);                              // Cb2 untouched, top bits kept
        EXPECT_EQ((w2 >> 10) & 0x3FF, (src2 >> 10) & 0x3FF);     // Y3 written
    }
}

}  // namespace
