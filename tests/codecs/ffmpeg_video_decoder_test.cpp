// The FFmpeg adapter on real streams: every frame equals ffmpeg's own decode
// in display order, under its own frame's timing.
#include "codecs/ffmpeg/ffmpeg_video_decoder.h"
#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_codec_factory.h"
#include "support/h26x_packets.h"
#include "support/h26x_streams.h"

#include <gtest/gtest.h>

namespace C = Processing::VYN::Codecs;
using C::details::video_codec_impl::ffmpeg;

namespace {

// Copies the three planes row after row without the padding that linesize may add, so the result
// compares byte for byte with a reference picture. Chroma sizes round up: with a shift of 1, a
// width of 5 gives (5 + 1) >> 1 = 3 samples. Widths count samples, so l.bytes turns them into
// bytes.
std::vector<uint8_t> packed_planes(const AVFrame& f, const std::string& pix_fmt) {
    const planar_layout l = planar_layout_of(pix_fmt);
    std::vector<uint8_t> out;
    for (int i = 0; i < 3; ++i) {
        const int w = i == 0 ? f.width : (f.width + (1 << l.shift_x) - 1) >> l.shift_x;
        const int h = i == 0 ? f.height : (f.height + (1 << l.shift_y) - 1) >> l.shift_y;
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = f.data[i] + ptrdiff_t(y) * f.linesize[i];
            out.insert(out.end(), row, row + size_t(w) * l.bytes);
        }
    }
    return out;
}

// A codec name other than "vp9" or "h264" is taken as HEVC, with no check.
uint32_t fourcc_of(const h26x_stream& s) {
    if (s.codec == "vp9") return C::fourcc::VP90;
    return s.codec == "h264" ? C::fourcc::H264 : C::fourcc::HEVC;
}

// Reports success without touching the destination. That is why the test below can pass a 16-byte
// sink and a pitch of 0: the pixels are read from the decoder's own frame, and a converter that
// wrote would overrun the sink.
struct always_converts final : C::details::picture_converter {
    bool convert(C::details::picture_layout, const AVFrame&, const C::video_format&, uint8_t*,
                 int64_t) override {
        return true;
    }
};

class ffmpeg_adapter : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        std::string why;
        // Skipping in SetUp keeps the test body from running, so without the streams the tests
        // count as skipped, not failed.
        if (!h26x_streams_available(&why)) GTEST_SKIP() << why;
    }
};

TEST_P(ffmpeg_adapter, frames_equal_ffmpegs_decode_in_display_order_with_their_frames_timing) {
    const h26x_stream& s = h26x_test_stream(GetParam());
    const uint32_t fourcc = fourcc_of(s);
    // This packet only serves to construct the decoder; the loop builds frame 0 again and feeds it
    // as i = 0.
    auto first = h26x_packet(fourcc, s.frames[0], true);
    auto in = h26x_input(fourcc, s.width, s.height, first.size());
    ffmpeg dec(in, first.data(), int64_t(first.size()), C::decoder_licensed,
               std::make_shared<always_converts>());
    ASSERT_EQ(dec.unusable, 0);
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<int64_t> timecodes;
    std::vector<std::string> texts;
    std::vector<uint8_t> sink(16);
    // With 10 frames i runs to 13, and i = 10 to 13 all feed frame 0 marked as a key frame, which
    // pushes out pictures held back for reordering.
    const size_t frames = s.frames.size() + 4;  // the first keyframe again at the end flushes
    for (size_t i = 0; i < frames; ++i) {
        const bool tail = i >= s.frames.size();
        auto packet = h26x_packet(fourcc, s.frames[tail ? 0 : i], i == 0 || tail, 0, 0);
        // Each frame's timing names its decode index: frame 3 gets timecode 31, timestamp 32 and
        // text "t3".
        in.timecode = int64_t(i) * 10 + 1;
        in.timestamp = int64_t(i) * 10 + 2;
        const std::string text = "t" + std::to_string(i);
        // The pointer is good for this pass of the loop only. A picture that comes out some frames
        // later can show its text only if the decoder kept a copy.
        in.metadata = text.c_str();
        C::video_format out;
        ASSERT_TRUE(dec.prepare(out, in, packet.data(), int64_t(packet.size()))) << i;
        // One prepare may give no picture, one or several. process puts the next picture's format
        // in out, so the destination is a copy taken before the call, and size 0 ends the loop.
        while (out.size != 0) {
            timecodes.push_back(out.timecode);
            texts.emplace_back(out.metadata ? out.metadata : "");
            EXPECT_EQ(out.timestamp, out.timecode + 1);
            EXPECT_EQ(out.fourcc, s.pix_fmt == "yuv420p10le" ? C::fourcc::P216 : C::fourcc::UYVY);
            // The frame must be read before process, which moves on to the next picture.
            pictures.push_back(packed_planes(*dec.current_frame(), s.pix_fmt));
            C::video_format dest = out;
            ASSERT_TRUE(dec.process(out, dest, sink.data(), 0));
        }
    }
    // The repeated keyframes may give pictures of their own, so extra ones at the end are allowed
    // and left uncompared.
    ASSERT_GE(pictures.size(), s.reference.size());
    for (size_t k = 0; k < s.reference.size(); ++k) {
        EXPECT_TRUE(pictures[k] == s.reference[k]) << "picture " << k;
        if (s.lossless) EXPECT_TRUE(pictures[k] == s.source[k]) << "source " << k;
        // decode_index maps a place in display order to the frame fed in. If picture 1 was fed as
        // frame 2, its timecode must be 21 and its text "t2".
        EXPECT_EQ(timecodes[k], int64_t(s.decode_index[k]) * 10 + 1) << "picture " << k;
        EXPECT_EQ(texts[k], "t" + std::to_string(s.decode_index[k]));
    }
    EXPECT_LE(dec.queued(), 8u);
}

// Each name goes to h26x_test_stream and runs as a test with its own decoder.
INSTANTIATE_TEST_SUITE_P(streams, ffmpeg_adapter,
                         testing::Values("h264_ipp", "h264_b", "h264_lossless", "h264_422", "hevc_b",
                                         "hevc_main10", "vp9"));

// Size 0 is accepted and -1 refused, and the hardware and software flags do not stand in for the
// licensed one.
TEST(ffmpeg_adapter_refusals, needs_the_licensed_flag_a_known_codec_and_a_size) {
    struct row {
        uint32_t fourcc;
        uint64_t flags;
        int64_t size;
        bool usable;
    };
    const std::vector<uint8_t> data(64, 0);
    for (const row& r : {row{C::fourcc::H264, C::decoder_licensed, 0, true},
                         row{C::fourcc::HEVC, C::decoder_licensed | C::decoder_hardware, 0, true},
                         row{C::fourcc::VP90, C::decoder_licensed, 0, true},
                         row{C::fourcc::H264, C::decoder_hardware | C::decoder_software, 0, false},
                         row{C::fourcc::H264, C::decoder_licensed, -1, false},
                         row{C::fourcc::TQC0, C::decoder_licensed, 0, false},
                         row{C::fourcc::TQC2, C::decoder_licensed, 0, false},
                         row{C::fourcc::UYVY, C::decoder_licensed, 0, false}}) {
        auto in = h26x_input(r.fourcc, 64, 48, 0);
        ffmpeg dec(in, data.data(), r.size, r.flags, std::make_shared<always_converts>());
        EXPECT_EQ(dec.unusable == 0, r.usable) << std::hex << r.fourcc << " " << r.flags;
    }
}

TEST(ffmpeg_adapter_refusals, frames_that_give_no_picture_do_not_grow_the_queue) {
    auto in = h26x_input(C::fourcc::H264, 64, 48, 0);
    const std::vector<uint8_t> junk = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x80};  // an SEI alone
    auto packet = h26x_packet(C::fourcc::H264, junk, false);
    ffmpeg dec(in, packet.data(), int64_t(packet.size()), C::decoder_licensed,
               std::make_shared<always_converts>());
    ASSERT_EQ(dec.unusable, 0);
    // The result of prepare is left unchecked; what counts is that no picture is announced and
    // that 500 frames without one do not leave 500 queued entries.
    for (int i = 0; i < 500; ++i) {
        C::video_format out;
        dec.prepare(out, in, packet.data(), int64_t(packet.size()));
        EXPECT_EQ(out.size, 0u);
    }
    EXPECT_LE(dec.queued(), ffmpeg::queue_limit);
    // A header whose sizes run past the buffer is refused.
    auto bad = packet;
    // A size field with a byte of 0xff is at least 255, far more than the 8 payload bytes that
    // follow the header.
    bad[36] = 0xff;
    C::video_format out;
    EXPECT_FALSE(dec.prepare(out, in, bad.data(), int64_t(bad.size())));
    EXPECT_EQ(out.size, 0u);
}

}  // namespace
