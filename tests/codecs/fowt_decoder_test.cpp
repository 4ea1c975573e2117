/*
 * Checks the decoder that turns a table of float scales and interleaved 16-bit values into planar
 * float audio. A sample comes out as value * scale / 32767, while a channel whose scale is 0 has
 * no values in the frame and comes out as zeros. prepare takes the frame and describes the block,
 * then process writes it at a stride given in bytes and reports whether another block follows. The
 * frames are built by hand, so the expected samples can be worked out from the inputs.
 */
#include "codecs/audio/audio_codec.h"
#include "codecs/audio/fowt_decoder.h"
#include "support/counting_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

VYN_COUNTING_OPERATOR_NEW()

namespace C = Processing::VYN::Codecs;
using C::details::audio_codec_impl::vyn_audio;

namespace {

// A "fowt" frame: the scale table, then the interleaved values of the
// channels whose scale is not 0.
std::vector<uint8_t> fowt_frame(const std::vector<float>& scales,
                                const std::vector<int16_t>& values) {
    // Four bytes a scale and two a value: 2 scales and 4 values make 8 + 8 = 16 bytes.
    std::vector<uint8_t> b(scales.size() * 4 + values.size() * 2);
    std::memcpy(b.data(), scales.data(), scales.size() * 4);
    // The data pointer of an empty vector may be null, which memcpy does not allow even for 0
    // bytes.
    if (!values.empty()) std::memcpy(b.data() + scales.size() * 4, values.data(), values.size() * 2);
    return b;
}

C::audio_format fowt_format(int channels, int samples) {
    C::audio_format f;
    f.fourcc = C::fourcc::fowt;
    f.channels = channels;
    f.samples = samples;
    f.sample_rate = 48000;
    // The two times differ so that a swap of them would show.
    f.timecode = 111;
    f.timestamp = 222;
    return f;
}

}  // namespace

TEST(FowtDecoder, AcceptsOnlyItsFourcc) {
    EXPECT_FALSE(vyn_audio(fowt_format(2, 4)).unusable);
    C::audio_format other = fowt_format(2, 4);
    other.fourcc = C::fourcc::FLTp;
    EXPECT_TRUE(vyn_audio(other).unusable);
}

TEST(FowtDecoder, DecodesScaledChannelsAndSilence) {
    // The second scale is 0, so all four values belong to channel 0. The last gives 0.5 * 16384 /
    // 32767, about 0.25001, hence the tolerance in its check.
    const auto frame = fowt_frame({0.5f, 0.0f}, {32767, -32767, 0, 16384});
    ASSERT_EQ(frame.size(), 16u);
    const C::audio_format in = fowt_format(2, 4);
    vyn_audio d(in);
    C::audio_format out = C::default_planar_float_format();
    ASSERT_TRUE(d.prepare(out, in, frame.data(), int64_t(frame.size())));
    EXPECT_EQ(out.fourcc, C::fourcc::FLTp);
    EXPECT_EQ(out.samples, 4);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.timecode, 111);
    EXPECT_EQ(out.timestamp, 222);

    // The fill of -9 marks floats not yet written. Channel 1 starts at dst[8], and its zeros must
    // be written, not assumed.
    std::vector<float> dst(2 * 8, -9.0f);  // stride of 8 floats, wider than a row
    C::audio_format next = C::default_planar_float_format();
    ASSERT_TRUE(d.process(next, out, reinterpret_cast<uint8_t*>(dst.data()), 8 * 4));
    EXPECT_EQ(next.size, 0u) << "one frame gives one block";
    EXPECT_FLOAT_EQ(dst[0], 0.5f);
    EXPECT_FLOAT_EQ(dst[1], -0.5f);
    EXPECT_FLOAT_EQ(dst[2], 0.0f);
    EXPECT_NEAR(dst[3], 0.25f, 1e-4f);
    EXPECT_EQ(dst[4], -9.0f) << "nothing written past the row";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[8 + i], 0.0f);
}

TEST(FowtDecoder, ValuesOfSeveralSoundingChannelsInterleave) {
    // Three channels, the middle one silent: values alternate channel 0, 2.
    const auto frame = fowt_frame({1.0f, 0.0f, 2.0f}, {32767, -32767, 0, 32767, -16384, 16384});
    // By sample the pairs are (32767, -32767), (0, 32767) and (-16384, 16384), the first of each
    // for channel 0 and the second for channel 2.
    const C::audio_format in = fowt_format(3, 3);
    vyn_audio d(in);
    C::audio_format out;
    ASSERT_TRUE(d.prepare(out, in, frame.data(), int64_t(frame.size())));
    std::vector<float> dst(9, 7.0f);
    C::audio_format next;
    ASSERT_TRUE(d.process(next, out, reinterpret_cast<uint8_t*>(dst.data()), 3 * 4));
    const float g0 = 1.0f / 32767, g2 = 2.0f / 32767;
    const std::vector<float> want = {g0 * 32767, g0 * 0, g0 * -16384, 0, 0, 0,
                                     g2 * -32767, g2 * 32767, g2 * 16384};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(dst[i], want[i]) << i;
}

TEST(FowtDecoder, AllSilentFrameNeedsOnlyItsScaleTable) {
    // The frame is 12 bytes for 3 x 480 samples: silent channels add nothing to the size that
    // prepare asks for.
    const auto frame = fowt_frame({0.0f, 0.0f, 0.0f}, {});
    const C::audio_format in = fowt_format(3, 480);
    vyn_audio d(in);
    C::audio_format out;
    ASSERT_TRUE(d.prepare(out, in, frame.data(), int64_t(frame.size())));
    std::vector<float> dst(3 * 480, 1.0f);
    C::audio_format next;
    ASSERT_TRUE(d.process(next, out, reinterpret_cast<uint8_t*>(dst.data()), 480 * 4));
    for (float v : dst) ASSERT_EQ(v, 0.0f);
}

TEST(FowtDecoder, DestinationUnlikeTheFrameFailsAndWritesNothing) {
    const auto frame = fowt_frame({1.0f, 1.0f}, {1, 2, 3, 4, 5, 6, 7, 8});
    const C::audio_format in = fowt_format(2, 4);
    // Each case changes one field. The unary plus turns the lambdas into plain function pointers
    // of one type; as three closure types they could not share a braced list.
    for (auto change : {+[](C::audio_format& f) { f.samples -= 1; },
                        +[](C::audio_format& f) { f.channels -= 1; },
                        +[](C::audio_format& f) { f.fourcc = C::fourcc::PCMp; }}) {
        vyn_audio d(in);
        C::audio_format out;
        ASSERT_TRUE(d.prepare(out, in, frame.data(), int64_t(frame.size())));
        C::audio_format dst_format = out;
        change(dst_format);
        std::vector<float> dst(8, 3.0f);
        C::audio_format next;
        EXPECT_FALSE(d.process(next, dst_format, reinterpret_cast<uint8_t*>(dst.data()), 16));
        for (float v : dst) EXPECT_EQ(v, 3.0f);
    }
}

TEST(FowtDecoder, ProcessWithNothingKeptIsTrueAndWritesNothing) {
    const C::audio_format in = fowt_format(2, 4);
    vyn_audio d(in);
    float dst[8] = {};
    // No prepare has run, so even a destination in the input's own format succeeds, unlike the
    // mismatches above, which fail once a frame is kept.
    C::audio_format out;
    EXPECT_TRUE(d.process(out, in, reinterpret_cast<uint8_t*>(dst), 16));
}

TEST(FowtDecoder, SteadyStreamThroughTheHolderAllocatesNothing) {
    // A count of 0 would prove nothing if the counting were not in place.
    ASSERT_TRUE(vyn::test::counting_installed());
    std::vector<int16_t> values(2 * 480, 1000);
    const auto frame = fowt_frame({0.25f, 1.0f}, values);
    const C::audio_format in = fowt_format(2, 480);
    C::audio_codec holder;
    std::vector<float> dst(2 * 480);
    // A failed ASSERT in the lambda leaves that run only, not the test.
    auto run = [&] {
        C::audio_format out = C::default_planar_float_format();
        ASSERT_TRUE(holder.prepare(out, in, frame.data(), int64_t(frame.size())));
        while (out.samples > 0 && out.channels > 0) {
            C::audio_format dst_format = out;
            ASSERT_TRUE(holder.process(out, dst_format, reinterpret_cast<uint8_t*>(dst.data()),
                                       480 * 4));
        }
    };
    // The first run stays outside the counted scope, since the holder may have to create its
    // decoder and buffers; the 50 after it must reuse them.
    run();
    vyn::test::counting_scope scope;
    for (int i = 0; i < 50; ++i) run();
    EXPECT_EQ(scope.allocations(), 0);
    // Channel 1 starts at float 480, and with scale 1 its value is 1000 / 32767, about 0.0305.
    EXPECT_NEAR(dst[480], 1000.0f / 32767, 1e-7f);
}
