// In steady state neither H.264 decoder allocates for a frame (FFmpeg's own
// pools aside): a second pass over a stream makes no allocation of ours.
#include "codecs/ffmpeg/ffmpeg_video_decoder.h"
#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_codec_factory.h"
#include "codecs/h26x/decode_h264.h"
#include "support/counting_allocator.h"
#include "support/h26x_packets.h"
#include "support/h26x_streams.h"

#include <gtest/gtest.h>

VYN_COUNTING_OPERATOR_NEW()

namespace C = Processing::VYN::Codecs;
namespace pvd = vyn::platform::video_decode;

namespace {

// Ignores its arguments and reports success, so pixel conversion adds nothing to the count and the
// decoder's own work is what gets measured.
struct keep final : C::details::picture_converter {
    bool convert(C::details::picture_layout, const AVFrame&, const C::video_format&, uint8_t*,
                 int64_t) override {
        return true;
    }
};

class steady_state : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        std::string why;
        if (!h26x_streams_available(&why)) GTEST_SKIP() << why;
        // Without a working counter the count would stay at zero and the comparisons with 0 below
        // would pass for no reason.
        ASSERT_TRUE(vyn::test::counting_installed());
    }
};

// Builds the packets and the input record first, warms the decoder up through step, then counts
// one more pass over the same packets. Nothing but step runs inside the counted pass.
template <class Step>
long allocations_of_second_pass(const h26x_stream& s, Step step) {
    const uint32_t fourcc = s.codec == "h264" ? C::fourcc::H264 : C::fourcc::HEVC;
    std::vector<std::vector<uint8_t>> packets;
    for (size_t i = 0; i < s.frames.size(); ++i) packets.push_back(h26x_packet(fourcc, s.frames[i], i % 5 == 0));
    // Over fifty characters, longer than the small-string buffer of the common standard libraries,
    // so copying it into a fresh std::string for each frame would show up in the count.
    const std::string text = "<frame_metadata source=\"a camera with a long name\"/>";
    auto in = h26x_input(fourcc, s.width, s.height, 0);
    in.metadata = text.c_str();
    // Warm-up: buffers grow to their size, the adapter's ring of 64 records
    // gets its texts.
    for (int pass = 0; pass * packets.size() < 128; ++pass)
        for (const auto& p : packets) step(in, p);
    // Opened only after the warm-up, which runs whole passes until at least 128 packets went in:
    // 30 frames would take five passes, 150 packets.
    vyn::test::counting_scope scope;
    for (const auto& p : packets) step(in, p);
    return scope.allocations();
}

TEST_P(steady_state, no_allocation_per_frame) {
    const h26x_stream& s = h26x_test_stream(GetParam());
    const uint32_t fourcc = s.codec == "h264" ? C::fourcc::H264 : C::fourcc::HEVC;
    const auto first = h26x_packet(fourcc, s.frames[0], true);
    const auto in0 = h26x_input(fourcc, s.width, s.height, first.size());

    C::details::video_codec_impl::decode_h264 platform(in0, first.data(), int64_t(first.size()),
                                                      pvd::libavcodec_decode_platform(2), std::make_shared<keep>());
    ASSERT_EQ(platform.unusable, 0);
    int pictures = 0;
    EXPECT_EQ(allocations_of_second_pass(s, [&](const C::video_format& in, const std::vector<uint8_t>& p) {
                  C::video_format out;
                  // An ASSERT inside the lambda returns from that step only, so the remaining
                  // packets are still fed.
                  ASSERT_TRUE(platform.prepare(out, in, p.data(), int64_t(p.size())));
                  while (out.size && platform.take_picture(out)) ++pictures;
              }),
              0);
    // A decoder that delivers nothing would also allocate nothing, so at least one picture must
    // have come out.
    EXPECT_GT(pictures, 0);

    C::details::video_codec_impl::ffmpeg adapter(in0, first.data(), int64_t(first.size()), C::decoder_licensed,
                                                 std::make_shared<keep>());
    ASSERT_EQ(adapter.unusable, 0);
    // Four bytes are enough because the converter above never writes to its destination.
    uint8_t sink[4];
    EXPECT_EQ(allocations_of_second_pass(s, [&](const C::video_format& in, const std::vector<uint8_t>& p) {
                  C::video_format out;
                  ASSERT_TRUE(adapter.prepare(out, in, p.data(), int64_t(p.size())));
                  while (out.size) {
                      C::video_format d = out;
                      // process updates out, whose size ends the loop once no picture waits; the
                      // break keeps a failing picture from looping for ever.
                      if (!adapter.process(out, d, sink, 0)) break;
                  }
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(h26x, steady_state, testing::Values("h264_ipp", "hevc_b"));

}  // namespace
