// Real streams through the platform decoder over libavcodec: every picture
// equals ffmpeg's own decode, in display order, under its own frame's timing.
#include "codecs/framework/fourcc.h"
#include "codecs/h26x/decode_h264.h"
#include "core/diag/log_printf.h"
#include "support/h26x_packets.h"
#include "support/h26x_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace C = Processing::VYN::Codecs;
namespace pvd = vyn::platform::video_decode;
using C::details::video_codec_impl::decode_h264;

namespace {

// A picture's planes packed row after row, as ffmpeg writes raw video.
std::vector<uint8_t> packed_planes(const pvd::picture& p, const std::string& pix_fmt) {
    // The layout gives how far chroma is shifted down against luma in each direction, and the
    // bytes one sample takes.
    const planar_layout l = planar_layout_of(pix_fmt);
    std::vector<uint8_t> out;
    for (int i = 0; i < 3; ++i) {
        // Chroma sizes round up, so an odd edge keeps its last sample: width 5 with shift_x 1
        // gives (5 + 2 - 1) >> 1 = 3, where a plain shift would give 2 and shorten every chroma
        // row.
        const int w = i == 0 ? p.width : (p.width + (1 << l.shift_x) - 1) >> l.shift_x;
        const int h = i == 0 ? p.height : (p.height + (1 << l.shift_y) - 1) >> l.shift_y;
        for (int y = 0; y < h; ++y) {
            // Rows are found by the stride but copied by their visible width, so the padding
            // between rows never enters the comparison.
            const uint8_t* row = p.plane[i] + ptrdiff_t(y) * p.stride[i];
            out.insert(out.end(), row, row + size_t(w) * l.bytes);
        }
    }
    return out;
}

uint32_t fourcc_of(const h26x_stream& s) { return s.codec == "h264" ? C::fourcc::H264 : C::fourcc::HEVC; }

struct decoded {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<int64_t> timecodes;
    std::vector<std::string> metadata;
    std::vector<int> announced_by;  // index of the prepare that announced each picture
    std::vector<uint32_t> pixel_types;
    C::video_format last;
};

// Also part of the expected picture count in the test without reordering, so both uses must change
// together.
constexpr size_t tail_keyframes = 4;

// Feeds a whole stream through one decoder and notes what each picture was announced with. The
// constructor gets the first keyframe only to set itself up; the loop sends that same frame again
// as packet 0, so pictures come from prepare and take_picture alone.
decoded decode_all(const h26x_stream& s, int threads) {
    decoded d;
    const uint32_t fourcc = fourcc_of(s);
    auto first = h26x_packet(fourcc, s.frames[0], true);
    auto in = h26x_input(fourcc, s.width, s.height, first.size());
    decode_h264 dec(in, first.data(), int64_t(first.size()), pvd::libavcodec_decode_platform(threads),
                    C::details::make_picture_converter());
    EXPECT_EQ(dec.unusable, 0);
    // The first keyframe a few times more at the end brings out the pictures
    // that a reordering decoder still holds.
    for (size_t i = 0; i < s.frames.size() + tail_keyframes; ++i) {
        const bool last = i >= s.frames.size();
        auto packet = h26x_packet(fourcc, s.frames[last ? 0 : i], i == 0 || last);
        in.data_size = uint32_t(packet.size());
        // Each packet gets its own numbers: frame 3 carries timecode 3007 and timestamp 3009. The
        // fixed gap of 2 lets the loop below check that both came from the same frame without
        // knowing which one.
        in.timecode = int64_t(i) * 1000 + 7;
        in.timestamp = int64_t(i) * 1000 + 9;
        // This string dies at the end of the turn, while a reordered picture may come out turns
        // later, so its metadata must by then no longer point here.
        const std::string text = "<frame n=\"" + std::to_string(i) + "\"/>";
        in.metadata = text.c_str();
        C::video_format out;
        EXPECT_TRUE(dec.prepare(out, in, packet.data(), int64_t(packet.size()))) << s.name << " frame " << i;
        // take_picture moves out on to the next waiting picture, or leaves its size at 0 when
        // there is none. What the announcement says must therefore be copied before that call.
        while (out.size != 0) {
            d.last = out;
            d.timecodes.push_back(out.timecode);
            d.metadata.emplace_back(out.metadata ? out.metadata : "");
            EXPECT_EQ(out.timestamp, out.timecode + 2);
            d.announced_by.push_back(int(i));
            const pvd::picture* p = dec.take_picture(out);
            // Without a picture nothing promises that out has moved on, so the loop is left rather
            // than risk running forever.
            if (!p) {
                ADD_FAILURE() << "announced picture missing";
                break;
            }
            d.pixel_types.push_back(p->pixel_type);
            d.pictures.push_back(packed_planes(*p, s.pix_fmt));
        }
    }
    return d;
}

class real_streams : public testing::TestWithParam<const char*> {
protected:
    // A skip in SetUp keeps the test body from running, so the bodies may take the streams for
    // granted.
    void SetUp() override {
        std::string why;
        if (!h26x_streams_available(&why)) GTEST_SKIP() << why;
    }
};

TEST_P(real_streams, pictures_equal_ffmpegs_decode_in_display_order_with_their_frames_timing) {
    const h26x_stream& s = h26x_test_stream(GetParam());
    ASSERT_FALSE(s.frames.empty());
    ASSERT_EQ(s.reference.size(), s.frames.size());
    // One thread and several must give the same pictures, order and timing.
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const decoded d = decode_all(s, threads);
        // The repeated keyframes add pictures past the reference, hence at least as many and not
        // equal. It is an ASSERT because the loop indexes by the reference's count.
        ASSERT_GE(d.pictures.size(), s.reference.size());
        for (size_t k = 0; k < s.reference.size(); ++k) {
            EXPECT_TRUE(d.pictures[k] == s.reference[k]) << "picture " << k;
            if (s.lossless) EXPECT_TRUE(d.pictures[k] == s.source[k]) << "source " << k;
            // decode_index turns a place in display order into the place in feeding order. If the
            // picture shown at k = 1 was fed as frame 2, its timecode must be 2007 and not 1007.
            const int frame = s.decode_index[k];
            EXPECT_EQ(d.timecodes[k], int64_t(frame) * 1000 + 7) << "picture " << k;
            EXPECT_EQ(d.metadata[k], "<frame n=\"" + std::to_string(frame) + "\"/>");
        }
        const bool ten_bit = s.pix_fmt == "yuv420p10le";
        // The decoded planes and the announced format are separate things: ten-bit streams decode
        // to pixel_y4a0 but are announced as P216, the others as pixel_y420 and UYVY.
        for (uint32_t t : d.pixel_types) EXPECT_EQ(t, ten_bit ? pvd::pixel_y4a0 : pvd::pixel_y420);
        EXPECT_EQ(d.last.fourcc, ten_bit ? C::fourcc::P216 : C::fourcc::UYVY);
        EXPECT_EQ(d.last.width, s.width);
        EXPECT_EQ(d.last.height, s.height);
        EXPECT_EQ(d.last.frame_format, s.name == "h264_interlaced" ? C::frame_interleaved : C::frame_progressive);
        EXPECT_FLOAT_EQ(d.last.aspect_ratio, float(s.width) / float(s.height));
    }
}

INSTANTIATE_TEST_SUITE_P(h26x, real_streams,
                         testing::Values("h264_ipp", "h264_b", "h264_lossless", "h264_high10",
                                         "h264_interlaced", "hevc_ipp", "hevc_b", "hevc_lossless",
                                         "hevc_main10"));

// TEST_F borrows the fixture for its SetUp alone; GetParam has no value here and must not be
// called.
TEST_F(real_streams, without_reordering_the_prepare_that_took_a_frame_announces_its_picture) {
    for (const char* name : {"h264_ipp", "hevc_ipp", "h264_lossless"}) {
        const decoded d = decode_all(h26x_test_stream(name), 4);
        // One picture for each packet, repeats included: a stream of 10 frames must give 14.
        ASSERT_EQ(d.announced_by.size(), h26x_test_stream(name).frames.size() + tail_keyframes) << name;
        for (size_t k = 0; k < d.announced_by.size(); ++k) EXPECT_EQ(d.announced_by[k], int(k)) << name;
    }
}

}  // namespace

namespace {

// The same sets again keep the session; other sets (even of the same picture
// shape) make a new one, and the pictures come out as the new stream's own.
TEST_F(real_streams, changed_parameter_sets_make_a_new_session_with_right_pictures) {
    struct row {
        const char* second;
        bool format_change;
    };
    // The first row feeds the same stream twice, the case where the session must stay.
    for (const row r : {row{"h264_ipp", false}, row{"h264_lossless", true}, row{"h264_high10", true}}) {
        SCOPED_TRACE(r.second);
        const h26x_stream& a = h26x_test_stream("h264_ipp");
        const h26x_stream& b = h26x_test_stream(r.second);
        std::vector<std::string> log;
        set_log_callback([&](const char* t) { log.emplace_back(t); });
        auto first = h26x_packet(C::fourcc::H264, a.frames[0], true);
        // This one header goes with every packet of both streams, so the change has to be noticed
        // from the packets themselves.
        auto in = h26x_input(C::fourcc::H264, a.width, a.height, first.size());
        decode_h264 dec(in, first.data(), int64_t(first.size()), pvd::libavcodec_decode_platform(1),
                        C::details::make_picture_converter());
        std::vector<std::vector<uint8_t>> pictures;
        // An ASSERT inside the lambda leaves only the lambda; the test goes on after it.
        auto feed = [&](const h26x_stream& s) {
            for (size_t i = 0; i < s.frames.size(); ++i) {
                auto p = h26x_packet(C::fourcc::H264, s.frames[i], i == 0);
                C::video_format out;
                ASSERT_TRUE(dec.prepare(out, in, p.data(), int64_t(p.size())));
                while (out.size)
                    if (const pvd::picture* pic = dec.take_picture(out)) pictures.push_back(packed_planes(*pic, s.pix_fmt));
            }
        };
        feed(a);
        // Drops what the first stream logged and gave, so that index 0 below is the second
        // stream's first picture.
        log.clear();
        pictures.clear();
        feed(b);
        // The callback refers to the local log, so it is taken off before the ASSERT below can
        // leave the scope.
        set_log_callback(nullptr);
        const bool changed = std::find(log.begin(), log.end(), "[VTMP4] Format change!\n") != log.end();
        EXPECT_EQ(changed, r.format_change);
        // No repeated keyframes follow here, so up to two pictures may still be held: with 10
        // references at least 8 must be out, and k runs from 0 to 7.
        ASSERT_GE(pictures.size(), b.reference.size() - 2);
        for (size_t k = 0; k + 2 < b.reference.size(); ++k) EXPECT_TRUE(pictures[k] == b.reference[k]) << k;
    }
}

}  // namespace
