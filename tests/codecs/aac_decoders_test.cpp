// AAC from the ffmpeg command line's aac encoder (stereo and 5.1) through
// both of the library's AAC decoders: FFmpeg's, which must equal ffmpeg's own
// decode sample for sample, and the audio converter's, 16-bit on the way,
// within 2/32767 of it.
#include "codecs/audio/aac_frame_size.h"
#include "codecs/audio/at_aac_codec.h"
#include "codecs/audio/audio_codec.h"
#include "codecs/audio/audio_codec_factory.h"
#include "codecs/audio/ffmpeg_aac_decoder.h"
#include "core/diag/log_printf.h"
#include "support/aac_packets.h"
#include "support/counting_allocator.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// Replaces operator new for the whole program, so a program can have this in one source file
// alone.
VYN_COUNTING_OPERATOR_NEW()

namespace C = Processing::VYN::Codecs;
namespace impl = C::details::audio_codec_impl;
using vyn::test::aac_format;

namespace {

// What a whole stream gave: all samples in the order of the reference, the format of each block,
// and how many blocks each packet released.
struct decoded {
    std::vector<float> interleaved;
    std::vector<C::audio_format> blocks;
    std::vector<int> blocks_after_packet;  // blocks that came out of each prepare
};

// Feeds every packet and drains what each prepare announces, as a receiver does.
template <class Codec>
decoded run(Codec& codec, const vyn::test::aac_fixture& f) {
    // Decoding has two steps. prepare takes a packet and announces the first block in out; process
    // writes that block and puts the next announcement into out, until out has no samples left.
    // One packet may therefore give no block, one or several.
    decoded d;
    for (size_t i = 0; i < f.packets.size(); ++i) {
        const C::audio_format in = aac_format(f.channels, f.sample_rate, int64_t(i));
        C::audio_format out = C::default_planar_float_format();
        // EXPECT and not ASSERT, since a function that returns a value cannot use the latter.
        EXPECT_TRUE(codec.prepare(out, in, f.packets[i].data(), int64_t(f.packets[i].size()))) << i;
        int blocks = 0;
        while (out.samples > 0 && out.channels > 0) {
            std::vector<float> planar(size_t(out.samples) * size_t(out.channels));
            // A copy, because process overwrites out with the next announcement while it still
            // needs the format of this block.
            const C::audio_format dst = out;
            d.blocks.push_back(dst);
            // The last argument is the distance between planes in bytes: 1024 samples make 4096.
            EXPECT_TRUE(codec.process(out, dst, reinterpret_cast<uint8_t*>(planar.data()), int64_t(dst.samples) * 4));
            for (int s = 0; s < dst.samples; ++s)
                for (int c = 0; c < dst.channels; ++c)
                    d.interleaved.push_back(planar[size_t(c) * size_t(dst.samples) + size_t(s)]);
            ++blocks;
        }
        d.blocks_after_packet.push_back(blocks);
    }
    return d;
}

// The parameter is the channel count. Each test gets freshly encoded packets together with
// ffmpeg's own decode of them.
class AacDecoders : public ::testing::TestWithParam<int> {
protected:
    // A skip here also keeps the test body from running. Missing tools thus count as skipped,
    // while a fixture that cannot be made is a failure.
    void SetUp() override {
        if (!vyn::test::ffmpeg_cli_available()) GTEST_SKIP() << "the ffmpeg command line is not installed";
        ASSERT_TRUE(vyn::test::make_aac_fixture(dir_.path(), GetParam(), 0.5, fixture_));
        ASSERT_EQ(fixture_.channels, GetParam());
        C::audio_format probe = aac_format(fixture_.channels, fixture_.sample_rate, 0);
        // A throwaway decoder shows whether the libraries load. Past this point an unusable FFmpeg
        // decoder is a real failure. The converter's tests share this setup and are skipped along
        // with the rest.
        if (impl::ffmpeg(probe, fixture_.packets[0].data(), int64_t(fixture_.packets[0].size())).unusable)
            GTEST_SKIP() << "FFmpeg's libraries are not installed";
    }
    scratch_folder dir_;
    vyn::test::aac_fixture fixture_;
};

}  // namespace

TEST_P(AacDecoders, FfmpegDecoderEqualsFfmpegsOwnDecode) {
    const C::audio_format in = aac_format(fixture_.channels, fixture_.sample_rate, 0);
    impl::ffmpeg codec(in, fixture_.packets[0].data(), int64_t(fixture_.packets[0].size()));
    ASSERT_FALSE(codec.unusable);
    EXPECT_STREQ(codec.decoder_name(), "aac");
    const decoded d = run(codec, fixture_);
    // The sizes must agree before the loop indexes both.
    ASSERT_EQ(d.interleaved.size(), fixture_.reference.size());
    for (size_t i = 0; i < d.interleaved.size(); ++i)
        ASSERT_EQ(d.interleaved[i], fixture_.reference[i]) << "sample " << i;
    // Each block carries its own packet's times.
    for (size_t b = 0; b < d.blocks.size(); ++b) EXPECT_EQ(d.blocks[b].timecode - 1000, d.blocks[b].timestamp - 2000);
    // The times of packets still to be matched with output must not pile up over the stream.
    EXPECT_LE(codec.timings(), 2u);
}

TEST_P(AacDecoders, ConverterDecoderIsWithinTwoStepsAndOnePacketBehind) {
    const C::audio_format in = aac_format(fixture_.channels, fixture_.sample_rate, 0);
    impl::at_aac_codec codec(in, fixture_.packets[0].data(), int64_t(fixture_.packets[0].size()), 0);
    ASSERT_FALSE(codec.unusable);
    EXPECT_TRUE(codec.has_cookie());
    const decoded d = run(codec, fixture_);
    // The converter is one packet behind: the block released by packet 1 belongs to packet 0 and
    // must have the times of packet 0, 1000 and 2000, not those of the packet just fed.
    EXPECT_EQ(d.blocks_after_packet[0], 0) << "the first frame yields no audio";
    ASSERT_FALSE(d.blocks.empty());
    EXPECT_EQ(d.blocks[0].timecode, 1000) << "the first block carries the first frame's times";
    EXPECT_EQ(d.blocks[0].timestamp, 2000);
    for (const auto& b : d.blocks) EXPECT_LE(b.samples, 1024);
    // The delay must not cost samples: the total still equals the reference.
    ASSERT_EQ(d.interleaved.size(), fixture_.reference.size());
    float worst = 0;
    for (size_t i = 0; i < d.interleaved.size(); ++i)
        worst = std::max(worst, std::fabs(d.interleaved[i] - fixture_.reference[i]));
    // About 0.00006, two steps of the 16-bit scale.
    EXPECT_LE(worst, 2.0f / 32767);
}

// After the first packets, decoding allocates nothing of ours per packet:
// either decoder, and the holder that picks one, into a caller's buffer.
TEST_P(AacDecoders, SteadyStreamAllocatesNothing) {
    // Without the counting operator new the count would stay 0 and the test would pass without
    // proving anything.
    ASSERT_TRUE(vyn::test::counting_installed());
    const C::audio_format in = aac_format(fixture_.channels, fixture_.sample_rate, 0);
    const auto& first = fixture_.packets[0];
    // Allocated before counting begins, with room for twice the 1024 samples of a block.
    std::vector<float> planar(size_t(fixture_.channels) * 2048);
    // Generic, because the decoders and the holder share prepare and process but are passed here
    // by their own types.
    auto steady = [&](auto& codec) {
        auto feed = [&](size_t i) {
            const C::audio_format at = aac_format(fixture_.channels, fixture_.sample_rate, int64_t(i));
            C::audio_format out = C::default_planar_float_format();
            ASSERT_TRUE(codec.prepare(out, at, fixture_.packets[i].data(), int64_t(fixture_.packets[i].size())));
            while (out.samples > 0 && out.channels > 0) {
                const C::audio_format dst = out;
                ASSERT_LE(size_t(dst.samples) * size_t(dst.channels), planar.size());
                ASSERT_TRUE(codec.process(out, dst, reinterpret_cast<uint8_t*>(planar.data()), int64_t(dst.samples) * 4));
            }
        };
        // Four packets warm up the decoder, so at least five are left to count.
        ASSERT_GT(fixture_.packets.size(), 8u);
        for (size_t i = 0; i < 4; ++i) feed(i);
        // Counting starts here, after the buffers that grow during the first packets have reached
        // their size.
        vyn::test::counting_scope scope;
        for (size_t i = 4; i < fixture_.packets.size(); ++i) feed(i);
        EXPECT_EQ(scope.allocations(), 0);
    };
    {
        SCOPED_TRACE("FFmpeg's decoder");
        impl::ffmpeg codec(in, first.data(), int64_t(first.size()));
        ASSERT_FALSE(codec.unusable);
        steady(codec);
    }
    {
        SCOPED_TRACE("the audio converter's decoder");
        impl::at_aac_codec codec(in, first.data(), int64_t(first.size()), 0);
        ASSERT_FALSE(codec.unusable);
        steady(codec);
    }
    {
        SCOPED_TRACE("the holder");
        // Made without a packet, so it has to pick its decoder in the first prepare, which falls
        // into the warm-up.
        C::audio_codec holder;
        steady(holder);
    }
}

INSTANTIATE_TEST_SUITE_P(StereoAndFivePointOne, AacDecoders, ::testing::Values(2, 6));

// A suite of its own, so that it can run with other parameters than its base. It inherits the
// setup and its skips.
class AacDecoderRules : public AacDecoders {};

TEST_P(AacDecoderRules, FactoryOrderAndTheFlagThatSkipsTheConverter) {
    const C::audio_format in = aac_format(fixture_.channels, fixture_.sample_rate, 0);
    const auto& p = fixture_.packets[0];
    auto plain = C::make_audio_codec(in, p.data(), int64_t(p.size()), 0);
    // The concrete type tells which decoder won: the converter comes first, and FFmpeg's is taken
    // when the flag rules the converter out.
    EXPECT_NE(dynamic_cast<impl::at_aac_codec*>(plain.get()), nullptr);
    auto skipped = C::make_audio_codec(in, p.data(), int64_t(p.size()), C::audio_no_platform_aac);
    EXPECT_NE(dynamic_cast<impl::ffmpeg*>(skipped.get()), nullptr);
    // The converter's decoder obeys the flag itself, even when it is made directly and not through
    // the factory.
    EXPECT_TRUE(impl::at_aac_codec(in, p.data(), int64_t(p.size()), C::audio_no_platform_aac).unusable);
}

TEST_P(AacDecoderRules, ConverterWithoutCookieStillDecodes) {
    vyn::test::aac_fixture bare;
    // The last argument leaves the decoder configuration out of the packets, so there is no cookie
    // to hand to the converter.
    ASSERT_TRUE(vyn::test::make_aac_fixture(dir_.path(), GetParam(), 0.3, bare, false));
    const C::audio_format in = aac_format(bare.channels, bare.sample_rate, 0);
    impl::at_aac_codec codec(in, bare.packets[0].data(), int64_t(bare.packets[0].size()), 0);
    ASSERT_FALSE(codec.unusable);
    EXPECT_FALSE(codec.has_cookie());
    const decoded d = run(codec, bare);
    EXPECT_EQ(d.interleaved.size(), bare.reference.size());
}

TEST_P(AacDecoderRules, ConverterRefusesADestinationUnlikeItsBlock) {
    const int ch = fixture_.channels, rate = fixture_.sample_rate;
    // The plus turns each lambda into a plain function pointer, which gives the list a single
    // element type.
    for (auto change : {+[](C::audio_format& f) { f.sample_rate = 44100; },
                        +[](C::audio_format& f) { f.samples = 2048; },  // more than the block holds
                        +[](C::audio_format& f) { f.samples = 1000; },
                        +[](C::audio_format& f) { f.channels += 1; },
                        +[](C::audio_format& f) { f.fourcc = C::fourcc::PCMp; }}) {
        // A new decoder for each change, so one refusal cannot affect the next case.
        impl::at_aac_codec codec(aac_format(ch, rate, 0), fixture_.packets[0].data(),
                                 int64_t(fixture_.packets[0].size()), 0);
        C::audio_format out;
        // Two packets, since the first yields no block.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(codec.prepare(out, aac_format(ch, rate, i), fixture_.packets[size_t(i)].data(),
                                      int64_t(fixture_.packets[size_t(i)].size())));
        ASSERT_EQ(out.samples, 1024);
        // Large enough for the biggest destination tried, 2048 samples and one channel more. A
        // wrong write would land inside the buffer and show as a value other than 5.
        std::vector<float> planar(2048 * size_t(ch + 1), 5.0f);
        C::audio_format dst = out;
        change(dst);
        // Even a refusal has to move out on to the next block or to none, as the loop below
        // continues from it.
        EXPECT_FALSE(codec.process(out, dst, reinterpret_cast<uint8_t*>(planar.data()), 2048 * 4));
        for (float v : planar) ASSERT_EQ(v, 5.0f);
        // The refused block is gone; the stream goes on with the next one.
        while (out.samples > 0) {
            const C::audio_format next = out;
            ASSERT_TRUE(codec.process(out, next, reinterpret_cast<uint8_t*>(planar.data()), 2048 * 4));
        }
        ASSERT_TRUE(codec.prepare(out, aac_format(ch, rate, 2), fixture_.packets[2].data(),
                                  int64_t(fixture_.packets[2].size())));
        EXPECT_EQ(out.samples, 1024);
    }
}

TEST_P(AacDecoderRules, FfmpegTimingListStaysShortWhenEveryPacketHasOneTime) {
    const C::audio_format first = aac_format(fixture_.channels, fixture_.sample_rate, 0);
    impl::ffmpeg codec(first, fixture_.packets[0].data(), int64_t(fixture_.packets[0].size()));
    std::vector<int64_t> timecodes;
    for (size_t i = 0; i < fixture_.packets.size(); ++i) {
        auto p = fixture_.packets[i];
        // With equal times the decoder cannot tell by them which packet a block came from, so it
        // must hand out the waiting formats in order.
        std::memset(p.data() + 8, 0, 16);  // pts and dts 0 on every packet
        C::audio_format out;
        ASSERT_TRUE(codec.prepare(out, aac_format(fixture_.channels, fixture_.sample_rate, int64_t(i)), p.data(),
                                  int64_t(p.size())));
        while (out.samples > 0) {
            // Noted before process replaces out.
            timecodes.push_back(out.timecode);
            std::vector<float> planar(size_t(out.samples) * size_t(out.channels));
            const C::audio_format dst = out;
            ASSERT_TRUE(codec.process(out, dst, reinterpret_cast<uint8_t*>(planar.data()), dst.samples * 4));
        }
        EXPECT_LE(codec.timings(), 2u) << "packet " << i;
    }
    ASSERT_GT(timecodes.size(), 5u);
    // aac_format raises the timecode by one a packet, so a step of exactly 1 rules out a skipped,
    // repeated or swapped entry.
    for (size_t i = 1; i < timecodes.size(); ++i) EXPECT_EQ(timecodes[i], timecodes[i - 1] + 1) << "in order, each used once";
}

namespace {

// The raw frame of a fixture packet.
std::vector<uint8_t> raw_frame(const std::vector<uint8_t>& packet) {
    C::compressed_packet_header h;
    EXPECT_TRUE(C::read_compressed_packet_header(packet.data(), int64_t(packet.size()), h));
    // The sizes in the header cut out the payload, without the header before it or anything that
    // follows.
    return {packet.begin() + h.header_size, packet.begin() + h.header_size + h.payload_size};
}

// An AudioSpecificConfig of audio object type 0, which no AAC decoder opens.
const std::vector<uint8_t> unopenable_config{0x00, 0x10};

}  // namespace

// A peer's decoder configuration that the converter's decoder cannot open
// used to be found only at the first decode, after which every packet was
// queued for ever while prepare reported success.
TEST_P(AacDecoderRules, ConverterWhoseDecoderCannotOpenIsRefusedAndFfmpegsTakesOver) {
    const C::audio_format in = aac_format(fixture_.channels, fixture_.sample_rate, 0);
    // Both kinds are tried because FFmpeg's decoder treats them differently, while the converter's
    // must refuse either.
    for (bool keyframe : {true, false}) {
        SCOPED_TRACE(keyframe ? "configuration on keyframes" : "configuration on other frames");
        std::vector<std::vector<uint8_t>> packets;
        for (size_t i = 0; i < fixture_.packets.size(); ++i)
            packets.push_back(vyn::test::aac_packet(raw_frame(fixture_.packets[i]), unopenable_config,
                                                    int64_t(i) * 1024, keyframe));
        impl::at_aac_codec converter(in, packets[0].data(), int64_t(packets[0].size()), 0);
        // The constructor has to find this out, since the factory decides by this flag whether to
        // go on to the next decoder.
        EXPECT_TRUE(converter.unusable);
        for (const auto& p : packets) {
            C::audio_format out;
            // Refused for the whole stream, not just once, so the caller learns of it at each
            // packet.
            EXPECT_FALSE(converter.prepare(out, in, p.data(), int64_t(p.size())));
        }
        EXPECT_EQ(converter.queued_packets(), 0u);

        // The factory goes on to FFmpeg's decoder. That one reads the
        // configuration of keyframes only: it refuses the same, and takes a
        // stream that carries it on other frames.
        auto codec = C::make_audio_codec(in, packets[0].data(), int64_t(packets[0].size()), 0);
        // When both decoders refuse, the factory returns null, which its callers must expect.
        if (keyframe) EXPECT_EQ(codec, nullptr);
        else EXPECT_NE(dynamic_cast<impl::ffmpeg*>(codec.get()), nullptr);
    }
}

// No raw AAC frame is larger than 768 bytes a channel: a larger payload,
// which a peer may send in every packet, is refused and not queued.
TEST_P(AacDecoderRules, ConverterQueuesNoPayloadLargerThanAnAacFrame) {
    const C::audio_format in = aac_format(fixture_.channels, fixture_.sample_rate, 0);
    impl::at_aac_codec codec(in, fixture_.packets[0].data(), int64_t(fixture_.packets[0].size()), 0);
    ASSERT_FALSE(codec.unusable);
    // The smallest size that must be refused: for stereo 2 x 768 + 1 = 1537 bytes.
    const std::vector<uint8_t> big(impl::max_aac_frame_bytes * size_t(fixture_.channels) + 1, 0x21);
    // Header and configuration are valid, so the size is the one reason to refuse.
    const auto p = vyn::test::aac_packet(big, fixture_.config, 0, true);
    // Repeated so that a queue growing by one a packet would be plain in the count below.
    for (int i = 0; i < 40; ++i) {
        C::audio_format out;
        EXPECT_FALSE(codec.prepare(out, in, p.data(), int64_t(p.size())));
    }
    EXPECT_EQ(codec.queued_packets(), 0u);
}

// Stereo alone; the six-channel layout runs in the AacDecoders suite.
INSTANTIATE_TEST_SUITE_P(Stereo, AacDecoderRules, ::testing::Values(2));
