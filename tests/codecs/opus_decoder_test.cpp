/*
 * Checks an Opus decoder that works in two steps: prepare takes a packet and announces the shape
 * of the block, then process hands that block over as planar float. Most packets come from
 * layout_encoder, which wraps libopus's multistream encoder, and the decode helper runs both steps
 * for one packet. Encoder and decoder both carry state from packet to packet, so packets must be
 * decoded in the order they were made. Results are held against libopus's own decoder, against
 * ffmpeg's float output, or against energies and sizes worked out by hand. Further tests cover
 * refused input, a block that was not collected, and allocations in a steady stream.
 */
#include "codecs/audio/audio_codec.h"
#include "codecs/audio/opus_decoder.h"
#include "support/ffmpeg_cli.h"
#include "support/media_streams.h"
#include "support/counting_allocator.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <opus/opus_multistream.h>

#include <cmath>
#include <vector>

// Has to stand at global scope in this source; the allocation test at the end asserts
// counting_installed() before it relies on a count of zero.
VYN_COUNTING_OPERATOR_NEW()

namespace C = Processing::VYN::Codecs;
using C::details::audio_codec_impl::opus;

namespace {

// timecode and timestamp get two different non-zero values, so a test can tell whether they reach
// the output and whether they were swapped.
C::audio_format opus_format(int channels, int rate = 48000) {
    C::audio_format f;
    f.fourcc = C::fourcc::Opus;
    f.channels = channels;
    f.sample_rate = rate;
    f.timecode = 5;
    f.timestamp = 6;
    return f;
}

// libopus's multistream encoder in the decoder's layout: (n + 1) / 2
// streams, n / 2 coupled, channels in order.
class layout_encoder {
public:
    // For 3 channels this gives 2 streams, 1 of them coupled: the stereo stream carries channels 0
    // and 1, the mono stream channel 2. An even count has coupled streams alone.
    explicit layout_encoder(int channels, int rate = 48000) : channels_(channels) {
        std::vector<unsigned char> mapping(static_cast<size_t>(channels));
        // The mapping is the identity. With 255 channels the last index is 254, which still fits a
        // byte; 255 is libopus's mark for a silent channel.
        for (int c = 0; c < channels; ++c) mapping[size_t(c)] = static_cast<unsigned char>(c);
        int error = 0;
        enc_ = opus_multistream_encoder_create(rate, channels, (channels + 1) / 2, channels / 2,
                                               mapping.data(), OPUS_APPLICATION_AUDIO, &error);
    }
    ~layout_encoder() { opus_multistream_encoder_destroy(enc_); }
    // Creation failure shows up here as a null encoder, so tests can assert on it before asking
    // for packets.
    bool ok() const { return enc_ != nullptr; }
    // One packet of `samples` per channel; channel c carries a tone of its own.
    std::vector<uint8_t> packet(int samples, int serial, float only_channel_gain = -1, int only = -1) {
        // Interleaved input, as libopus expects: channel c of sample i sits at i * channels_ + c.
        std::vector<float> pcm(size_t(samples) * size_t(channels_));
        for (int i = 0; i < samples; ++i)
            for (int c = 0; c < channels_; ++c) {
                float g = 0.3f;
                // With `only` set, that channel gets the given gain and the others are digital
                // silence; the default of -1 keeps every channel at 0.3.
                if (only >= 0) g = c == only ? only_channel_gain : 0.0f;
                // serial continues the phase across packets of equal length: packet 1 of 960
                // samples starts at sample 960, so consecutive serials form an unbroken tone.
                const double t = double(serial * samples + i) / 48000.0;
                // Tones lie 35 Hz apart, so a swapped channel changes the samples. Even channel
                // 254 stays in the audible band at 220 + 35 * 254 = 9110 Hz.
                pcm[size_t(i * channels_ + c)] = g * float(std::sin(2 * M_PI * (220 + 35 * c) * t));
            }
        std::vector<uint8_t> out(size_t(4000) * size_t(channels_));
        const int n = opus_multistream_encode_float(enc_, pcm.data(), samples, out.data(),
                                                    opus_int32(out.size()));
        // libopus reports an error as a negative count, which becomes an empty packet here instead
        // of a huge size.
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }

private:
    int channels_;
    OpusMSEncoder* enc_ = nullptr;
};

// Prepares and collects one packet; the planar result, channel after channel.
std::vector<float> decode(opus& d, const C::audio_format& in, const std::vector<uint8_t>& packet,
                          C::audio_format* announced = nullptr) {
    // `out` goes in as the wanted format and comes back as the announced one. The buffer is sized
    // from it, and process gets the distance between planes in bytes: 960 samples * 4 = 3840. A
    // failure in either step returns an empty vector, so callers check the size before they index.
    C::audio_format out = C::default_planar_float_format();
    if (!d.prepare(out, in, packet.data(), int64_t(packet.size()))) return {};
    if (announced) *announced = out;
    std::vector<float> planar(size_t(out.samples) * size_t(out.channels));
    C::audio_format next = C::default_planar_float_format();
    if (!d.process(next, out, reinterpret_cast<uint8_t*>(planar.data()), int64_t(out.samples) * 4))
        return {};
    // One packet gives one block; a non-zero size here would announce another block waiting to be
    // collected.
    EXPECT_EQ(next.size, 0u);
    return planar;
}

}  // namespace

// The constructor reports through `unusable` and does not throw. The rows probe both sides of the
// limits: 255 channels against 256, and 24000 Hz, which Opus supports, against 44100 Hz, which it
// does not.
TEST(OpusDecoder, ConstructionTakesOnlyWhatLibopusCanDecode) {
    struct row {
        uint32_t fourcc;
        int channels;
        int rate;
        bool usable;
    } rows[] = {
        {C::fourcc::Opus, 1, 48000, true},   {C::fourcc::Opus, 2, 24000, true},
        {C::fourcc::Opus, 255, 48000, true}, {C::fourcc::Opus, 256, 48000, false},
        {C::fourcc::Opus, 0, 48000, false},  {C::fourcc::Opus, -2, 48000, false},
        {C::fourcc::Opus, 2, 44100, false},  {C::fourcc::AAC, 2, 48000, false},
        {C::fourcc::Opus, 2, 0, false},
    };
    for (const row& r : rows) {
        C::audio_format f = opus_format(r.channels, r.rate);
        // opus_format sets the Opus code itself, so the row's code has to be written over it
        // afterwards for the AAC row to mean anything.
        f.fourcc = r.fourcc;
        EXPECT_EQ(!opus(f).unusable, r.usable) << r.channels << " channels at " << r.rate;
    }
}

TEST(OpusDecoder, TwentyMillisecondStereoPacketAnnouncesItsBlock) {
    layout_encoder enc(2);
    ASSERT_TRUE(enc.ok());
    const C::audio_format in = opus_format(2);
    opus d(in);
    C::audio_format out;
    const auto planar = decode(d, in, enc.packet(960, 0), &out);
    ASSERT_EQ(planar.size(), 2u * 960);
    EXPECT_EQ(out.size, 48u);
    EXPECT_EQ(out.fourcc, C::fourcc::FLTp);
    EXPECT_EQ(out.samples, 960);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.sample_rate, 48000);
    // 960 samples * 2 channels * 4 bytes per float.
    EXPECT_EQ(out.data_size, 7680u);
    // The times set by opus_format travel from the input format to the announced block.
    EXPECT_EQ(out.timecode, 5);
    EXPECT_EQ(out.timestamp, 6);
}

TEST(OpusDecoder, MultistreamLayoutsEqualLibopusOwnDecode) {
    // 3 and 255 are odd and end in a mono stream (2 and 128 streams); 6 and 8 consist of coupled
    // pairs alone (3 and 4 streams).
    for (int channels : {3, 6, 8, 255}) {
        layout_encoder enc(channels);
        ASSERT_TRUE(enc.ok()) << channels;
        std::vector<unsigned char> mapping(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) mapping[size_t(c)] = static_cast<unsigned char>(c);
        int error = 0;
        OpusMSDecoder* ref = opus_multistream_decoder_create(48000, channels, (channels + 1) / 2,
                                                             channels / 2, mapping.data(), &error);
        ASSERT_NE(ref, nullptr);
        const C::audio_format in = opus_format(channels);
        opus d(in);
        ASSERT_FALSE(d.unusable);
        // Both decoders see the same packets in the same order, so packets 1 and 2 also compare
        // the state they carried over from the ones before.
        for (int p = 0; p < 3; ++p) {
            const auto packet = enc.packet(960, p);
            std::vector<float> want(960 * size_t(channels));
            ASSERT_EQ(opus_multistream_decode_float(ref, packet.data(), opus_int32(packet.size()),
                                                    want.data(), 960, 0),
                      960);
            const auto got = decode(d, in, packet);
            // The sizes must agree before the loops index both. The layouts differ: with 6
            // channels, sample 10 of channel 2 is got[2 * 960 + 10] but want[10 * 6 + 2]. Equality
            // is exact, with no tolerance.
            ASSERT_EQ(got.size(), want.size()) << channels;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 960; ++i)
                    ASSERT_EQ(got[size_t(c) * 960 + size_t(i)], want[size_t(i) * size_t(channels) + size_t(c)])
                        << channels << " channels, channel " << c << " sample " << i;
        }
        opus_multistream_decoder_destroy(ref);
    }
}

TEST(OpusDecoder, OddLastChannelComesFromTheMonoStream) {
    layout_encoder enc(3);
    const C::audio_format in = opus_format(3);
    opus d(in);
    std::vector<float> got;
    // Just the last block is kept, because the start of an Opus stream contains the codec's delay
    // and would lower the energy measured.
    for (int p = 0; p < 3; ++p) got = decode(d, in, enc.packet(960, p, 0.5f, 2));
    ASSERT_EQ(got.size(), 3u * 960);
    double energy[3] = {};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 960; ++i) energy[c] += double(got[size_t(c) * 960 + size_t(i)]) * got[size_t(c) * 960 + size_t(i)];
    // A sine of amplitude 0.5 over 960 samples has an energy of about 960 * 0.25 / 2 = 120, so 50
    // leaves room for coding loss.
    EXPECT_GT(energy[2], 50.0);
    // The two silent channels together must stay below a thousandth of channel 2; a wrong channel
    // mapping would put the tone in one of them.
    EXPECT_LT(energy[0] + energy[1], energy[2] * 1e-3);
}

TEST(OpusDecoder, BadPacketLeavesNothingPendingAndTheNextDecodes) {
    layout_encoder enc(2);
    const C::audio_format in = opus_format(2);
    opus d(in);
    const std::vector<uint8_t> corrupt = {0xff, 0xff, 0xff, 0xff, 0x01};
    C::audio_format out;
    EXPECT_FALSE(d.prepare(out, in, corrupt.data(), int64_t(corrupt.size())));
    // The refused packet must not leave an announced format behind that a caller could take for a
    // block.
    EXPECT_EQ(out.fourcc, 0u);
    float row[4];
    C::audio_format next;
    // This destination is well formed, two channels of two samples in planar float with 8 bytes
    // per plane, and so matches the four floats of `row`.
    C::audio_format dst = opus_format(2);
    dst.fourcc = C::fourcc::FLTp;
    dst.samples = 2;
    EXPECT_FALSE(d.process(next, dst, reinterpret_cast<uint8_t*>(row), 8)) << "nothing pending";
    EXPECT_EQ(decode(d, in, enc.packet(960, 0)).size(), 2u * 960);
}

TEST(OpusDecoder, UncollectedBlockDoesNotWedgeTheDecoder) {
    layout_encoder enc(2);
    const C::audio_format in = opus_format(2);
    opus d(in);
    C::audio_format out;
    const auto first = enc.packet(480, 0);
    // Leaves a block of 480 samples pending on purpose. The different length of the next packet
    // shows which block is announced: a stale one would say 480 instead of 960.
    ASSERT_TRUE(d.prepare(out, in, first.data(), int64_t(first.size())));
    // The caller skipped process; the next packet replaces the stale block.
    C::audio_format announced;
    const auto planar = decode(d, in, enc.packet(960, 1), &announced);
    EXPECT_EQ(announced.samples, 960);
    EXPECT_EQ(planar.size(), 2u * 960);
}

TEST(OpusDecoder, PrepareAndProcessRefuseAnotherShape) {
    layout_encoder enc(2);
    const C::audio_format in = opus_format(2);
    opus d(in);
    const auto packet = enc.packet(960, 0);
    C::audio_format out;
    // The packet itself is good and just the described input differs from the one the decoder was
    // built with. The same packet is accepted below, so these refusals must not spoil the decoder.
    for (C::audio_format other : {opus_format(1), opus_format(2, 24000)}) {
        EXPECT_FALSE(d.prepare(out, other, packet.data(), int64_t(packet.size())));
    }
    ASSERT_TRUE(d.prepare(out, in, packet.data(), int64_t(packet.size())));
    std::vector<float> planar(2 * 960);
    // The unary plus turns each lambda into a plain function pointer; without it the three would
    // have different types and could not share one list.
    for (auto change : {+[](C::audio_format& f) { f.samples -= 1; },
                        +[](C::audio_format& f) { f.sample_rate = 44100; },
                        +[](C::audio_format& f) { f.fourcc = C::fourcc::PCMp; }}) {
        // Starting again from the announced format keeps each case to a single difference, such as
        // 959 samples instead of 960.
        C::audio_format dst = out;
        change(dst);
        C::audio_format next;
        EXPECT_FALSE(d.process(next, dst, reinterpret_cast<uint8_t*>(planar.data()), 960 * 4));
    }
    C::audio_format next;
    EXPECT_TRUE(d.process(next, out, reinterpret_cast<uint8_t*>(planar.data()), 960 * 4))
        << "a refused destination leaves the block pending";
}

// Streams made by the ffmpeg command line's libopus encoder, decoded by us
// packet by packet and by ffmpeg's libopus decoder into float.
TEST(OpusDecoder, FfmpegStreamsMatchFfmpegFloatDecodeAfterPreSkip) {
    if (!vyn::test::ffmpeg_cli_available()) GTEST_SKIP() << "the ffmpeg command line is not installed";
    scratch_folder dir;
    // The stereo source has different tones left and right, so swapped channels would show.
    struct row {
        int channels;
        const char* source;
    } rows[] = {
        {2, "aevalsrc=0.5*sin(2*PI*440*t)+0.1*sin(2*PI*3000*t)|0.3*sin(2*PI*660*t):s=48000:d=0.6"},
        {1, "sine=frequency=523:sample_rate=48000:duration=0.6"},
    };
    for (const row& r : rows) {
        const std::string ogg = dir.path() + "s.ogg", raw = dir.path() + "s.f32";
        ASSERT_TRUE(vyn::test::run_ffmpeg("-f lavfi -i \"" + std::string(r.source) + "\" -ac " +
                                          std::to_string(r.channels) +
                                          " -c:a libopus -b:a 96k -frame_duration 20 " + ogg));
        // Asking for float output matters: one step of 16-bit audio is about 3e-5, already more
        // than the 1e-5 allowed below.
        ASSERT_TRUE(vyn::test::run_ffmpeg("-c:a libopus -request_sample_fmt flt -i " + ogg + " -f f32le -c:a pcm_f32le " + raw));
        const auto packets = vyn::test::ogg_packets(vyn::test::read_binary_file(ogg));
        ASSERT_GT(packets.size(), 10u);
        // Packet 0 is the identification header, which states how many samples per channel a
        // player has to drop at the start.
        const int pre_skip = vyn::test::opus_pre_skip(packets[0]);
        ASSERT_GE(pre_skip, 0);
        const auto ref_bytes = vyn::test::read_binary_file(raw);
        // The raw file is little-endian float, four bytes a sample, copied as it is; this relies
        // on a little-endian host.
        std::vector<float> ref(ref_bytes.size() / 4);
        std::memcpy(ref.data(), ref_bytes.data(), ref.size() * 4);

        const C::audio_format in = opus_format(r.channels);
        // Goes through the general holder rather than the opus class, so the choice of decoder
        // from the input format is tested too.
        C::audio_codec holder;
        std::vector<float> ours;  // interleaved again, to compare with ffmpeg's output
        for (size_t p = 2; p < packets.size(); ++p) {  // after the head and the tags
            C::audio_format out = C::default_planar_float_format();
            ASSERT_TRUE(holder.prepare(out, in, packets[p].data(), int64_t(packets[p].size())));
            std::vector<float> planar(size_t(out.samples) * size_t(out.channels));
            // process writes the next format into `out`, so the shape of the current block is kept
            // in a copy for the call and for the loops below.
            C::audio_format dst = out;
            ASSERT_TRUE(holder.process(out, dst, reinterpret_cast<uint8_t*>(planar.data()),
                                       int64_t(dst.samples) * 4));
            for (int i = 0; i < dst.samples; ++i)
                for (int c = 0; c < dst.channels; ++c)
                    ours.push_back(planar[size_t(c) * size_t(dst.samples) + size_t(i)]);
        }
        // Pre-skip counts samples per channel while `ours` is interleaved: 312 in stereo would
        // mean 624 floats.
        const size_t skip = size_t(pre_skip) * size_t(r.channels);
        // Our output still holds the pre-skip and any padding in the last packet, which ffmpeg
        // trims, so it may be longer but not shorter.
        ASSERT_GE(ours.size(), skip + ref.size());
        // 0.6 s at 48 kHz is 28800 samples per channel; the lower bound catches a reference that
        // came out nearly empty and would match trivially.
        ASSERT_GT(ref.size(), 20000u * size_t(r.channels));
        float worst = 0;
        for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(ours[skip + i] - ref[i]));
        EXPECT_LE(worst, 1e-5f) << r.channels << " channels";
    }
}

TEST(OpusDecoder, SteadyStreamThroughTheHolderAllocatesNothing) {
    ASSERT_TRUE(vyn::test::counting_installed());
    layout_encoder enc(2);
    std::vector<std::vector<uint8_t>> packets;
    // Packets are encoded up front, since packet() allocates its vectors and would otherwise be
    // counted.
    for (int p = 0; p < 20; ++p) packets.push_back(enc.packet(960, p));
    const C::audio_format in = opus_format(2);
    C::audio_codec holder;
    std::vector<float> planar(2 * 960);
    auto run = [&](const std::vector<uint8_t>& packet) {
        C::audio_format out = C::default_planar_float_format();
        ASSERT_TRUE(holder.prepare(out, in, packet.data(), int64_t(packet.size())));
        // Collects until process announces an empty format. `out` is overwritten with what
        // follows, hence the copy made for each destination.
        while (out.samples > 0 && out.channels > 0) {
            const C::audio_format dst = out;
            ASSERT_TRUE(holder.process(out, dst, reinterpret_cast<uint8_t*>(planar.data()), 960 * 4));
        }
    };
    // The first packet is left out of the count, so that whatever the holder sets up on first use
    // does not disturb it.
    run(packets[0]);
    vyn::test::counting_scope scope;
    for (size_t p = 1; p < packets.size(); ++p) run(packets[p]);
    EXPECT_EQ(scope.allocations(), 0);
}
