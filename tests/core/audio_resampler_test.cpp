/*
 * Tests a sample-rate converter that handles one channel per call and keeps a phase for each
 * channel between calls. A helper wraps process and turns the advanced input and output pointers
 * into counts, which most of the tests compare. Since output depends on earlier input, two
 * resamplers have to be fed the same history before their results can be matched. The later tests
 * follow rates, gain and phases through copies, moves and changes of channel count.
 */
#include "core/audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vyn::audio::resampler;

namespace {

// Counts are in samples of the one channel processed, not in floats of the interleaved buffer. The
// flag is what process returned.
struct run_result {
    std::size_t consumed, produced;
    bool full;
};

// process moves the first pointer of both ranges forward as it works, so the distance from the
// start divided by the stride gives the samples used and made.
run_result run(resampler& r, unsigned ch, const float* in, std::size_t n, float* out, std::size_t cap,
               std::size_t in_stride = 1, std::size_t out_stride = 1) {
    resampler::input_range ir{in, in + n * in_stride};
    resampler::output_range orr{out, out + cap * out_stride};
    bool full = r.process(ch, ir, orr, in_stride, out_stride);
    return {std::size_t(ir.first - in) / in_stride, std::size_t(orr.first - out) / out_stride, full};
}

std::vector<float> sine(std::size_t n, double freq, double rate, unsigned channels = 1) {
    std::vector<float> v(n * channels);
    for (std::size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < channels; ++c)
            v[i * channels + c] = static_cast<float>(0.5 * std::sin(2 * M_PI * freq * double(i) / rate));
    return v;
}

TEST(AudioResampler, FrameEstimatesUseTheReducedRatio) {
    resampler r(2, 48000.0f, 44100.0f);
    std::uint32_t num, den;
    r.ratio(num, den);
    EXPECT_EQ(num, 160u);
    EXPECT_EQ(den, 147u);
    // 48000 and 44100 share the factor 300, which gives 160/147. Exactly 960 * 147 / 160 is 882
    // and 882 * 160 / 147 is 960; both estimates come out 2 higher, so they are not exact counts.
    EXPECT_EQ(r.output_frames_for(960), 884u);
    EXPECT_EQ(r.input_frames_for(882), 962u);
    r.set_rates(47999.6f, 48000.4f);  // rounded to whole rates
    r.ratio(num, den);
    EXPECT_EQ(num, den);
}

TEST(AudioResampler, RatesOutsideTheRangeLeaveTheRatioAsItWas) {
    // A negative rate must not wrap into a huge one.
    resampler r(1, 48000.0f, 44100.0f);
    // Each bad rate is tried on either side, paired with a good one. If the good half were applied
    // alone the ratio would change, so a pair must be refused as a whole. 0.2 is positive but
    // rounds to 0.
    for (float bad : {-5.0f, -48000.0f, 0.0f, 0.2f, NAN, -INFINITY}) {
        r.set_rates(bad, 48000.0f);
        r.set_rates(48000.0f, bad);
        std::uint32_t num, den;
        r.ratio(num, den);
        EXPECT_EQ(num, 160u) << bad;
        EXPECT_EQ(den, 147u) << bad;
    }
}

TEST(AudioResampler, SilenceGivesExactZerosAndAdvancesLikeRealInput) {
    resampler silent(1, 48000.0f, 44100.0f), loud(1, 48000.0f, 44100.0f);
    auto warm = sine(480, 1000, 48000);
    std::vector<float> a(600), b(600);
    run(silent, 0, warm.data(), 480, a.data(), 600);  // history is not silent
    run(loud, 0, warm.data(), 480, b.data(), 600);

    std::vector<float> zeros(480, 0.0f);
    auto real = sine(480, 700, 48000);
    // The filler of 9 shows where writing stopped: the sample just after the produced ones must
    // still hold it.
    a.assign(600, 9.0f);
    auto s = run(silent, 0, zeros.data(), 480, a.data(), 600);
    auto l = run(loud, 0, real.data(), 480, b.data(), 600);
    EXPECT_EQ(s.consumed, l.consumed);
    EXPECT_EQ(s.produced, l.produced);
    // The sine fed before is still in the history, yet a silent block must give plain zeros and
    // not the fading end of that sine.
    for (std::size_t i = 0; i < s.produced; ++i) ASSERT_EQ(a[i], 0.0f) << i;
    EXPECT_EQ(a[s.produced], 9.0f);

    // Same phase afterwards: the next real block gives the same counts.
    for (int k = 0; k < 5; ++k) {
        // 479 is not a multiple of 160, so the phase shifts from block to block, and a phase that
        // silence had advanced wrongly would soon show as differing counts.
        auto s2 = run(silent, 0, real.data(), 479, a.data(), 600);
        auto l2 = run(loud, 0, real.data(), 479, b.data(), 600);
        EXPECT_EQ(s2.produced, l2.produced);
        EXPECT_EQ(s2.consumed, l2.consumed);
    }
}

TEST(AudioResampler, InterleavedStereoKeepsLevelAndFillsTheOutput) {
    resampler r(2, 48000.0f, 44100.0f);
    auto in = sine(4800, 1000, 48000, 2);
    std::vector<float> out(2 * 4500, 0.0f);
    std::size_t produced[2];
    // Each channel is run separately over the same interleaved buffers, starting at its own offset
    // with a stride of 2. Room for 4500 is above the expected 4800 * 147 / 160 = 4410, so the
    // output must not be reported full.
    for (unsigned c = 0; c < 2; ++c) {
        auto res = run(r, c, in.data() + c, 4800, out.data() + c, 4500, 2, 2);
        EXPECT_EQ(res.consumed, 4800u);
        produced[c] = res.produced;
        EXPECT_FALSE(res.full);
    }
    EXPECT_EQ(produced[0], produced[1]);
    EXPECT_NEAR(double(produced[0]), 4410.0, 40.0);
    double sum = 0;
    // Only the second half is measured, leaving out the start, where the filter has not yet filled
    // with signal. A sine of amplitude 0.5 has an RMS level of about 0.354.
    std::size_t from = produced[0] / 2;
    for (std::size_t i = from; i < produced[0]; ++i) sum += double(out[2 * i]) * out[2 * i];
    EXPECT_NEAR(std::sqrt(sum / double(produced[0] - from)), 0.5 / std::sqrt(2.0), 0.02);

    // A short output range fills up and says so; input stops where it did.
    std::vector<float> small(10);
    auto res = run(r, 0, in.data(), 480, small.data(), 10);
    EXPECT_TRUE(res.full);
    EXPECT_EQ(res.produced, 10u);
    EXPECT_LT(res.consumed, 480u);
}

TEST(AudioResampler, GainScalesTheOutput) {
    resampler plain(1, 48000.0f, 32000.0f), halved(1, 48000.0f, 32000.0f);
    // Halving a float is exact at these levels, so the samples can be compared for equality
    // instead of within a tolerance.
    halved.set_gain(0.5f);
    auto in = sine(960, 440, 48000);
    std::vector<float> a(700), b(700);
    auto ra = run(plain, 0, in.data(), 960, a.data(), 700);
    auto rb = run(halved, 0, in.data(), 960, b.data(), 700);
    ASSERT_EQ(ra.produced, rb.produced);
    for (std::size_t i = 0; i < ra.produced; ++i) ASSERT_EQ(b[i], a[i] * 0.5f) << i;
}

TEST(AudioResampler, StatelessChannelsCopiesAndMoves) {
    resampler none;
    EXPECT_EQ(none.channels(), 0u);
    // Copying a resampler without channels must work and give another one without channels, and
    // such an object can still be given channels later.
    resampler copy_of_none(none);
    EXPECT_EQ(copy_of_none.channels(), 0u);
    none.set_channels(2);
    EXPECT_EQ(none.channels(), 2u);

    resampler r(2, 48000.0f, 44100.0f);
    r.set_gain(0.25f);
    r.set_channels(3);
    EXPECT_EQ(r.channels(), 3u);
    std::uint32_t num, den;
    r.ratio(num, den);
    EXPECT_EQ(num, 160u);  // rates survive a change of channel count

    resampler copy(r);
    EXPECT_EQ(copy.channels(), 3u);
    EXPECT_EQ(copy.gain(), 0.25f);
    copy.ratio(num, den);
    EXPECT_EQ(den, 147u);

    resampler moved(std::move(copy));
    EXPECT_EQ(moved.channels(), 3u);
    // Moving leaves the source with no channels, the same state as a default-constructed
    // resampler.
    EXPECT_EQ(copy.channels(), 0u);

    resampler other(1);
    // The target keeps nothing of its own rates or gain; both come from the source although the
    // channel counts differ.
    other.copy_settings(moved);
    other.ratio(num, den);
    EXPECT_EQ(num, 160u);
    EXPECT_EQ(other.gain(), 0.25f);

    moved.set_channels(0);
    EXPECT_EQ(moved.channels(), 0u);
}

// Channels 0 and 1 warmed to different, non-zero phases.
resampler warmed() {
    resampler r(2, 48000.0f, 44100.0f);
    auto in = sine(1000, 440, 48000);
    std::vector<float> out(1000);
    // Different input lengths, 331 and 517, leave the two channels at different phases, so a test
    // can notice when they are swapped or one is copied over both.
    run(r, 0, in.data(), 331, out.data(), 1000);
    run(r, 1, in.data(), 517, out.data(), 1000);
    return r;
}

TEST(AudioResampler, PhasesTravelWithCopiesSettingsAndChannelChanges) {
    resampler source = warmed();
    ASSERT_TRUE(source.phase(0) && source.phase(1));
    const std::uint32_t p0 = *source.phase(0), p1 = *source.phase(1);
    // A phase of 0 is also what a fresh channel has, so a copy that lost its phase could pass
    // unnoticed without these two checks.
    ASSERT_NE(p0, 0u);
    ASSERT_NE(p0, p1);

    struct result {
        const char* how;
        resampler r;
    };
    std::vector<result> results;
    results.push_back({"copy", resampler(source)});
    {
        resampler r(2);
        // No rates were given to this one, so copy_settings has to bring them along with the
        // phases.
        r.copy_settings(source);
        results.push_back({"copy_settings", std::move(r)});
    }
    {
        resampler r(2, 48000.0f, 44100.0f);
        // The rates are set to match the source first; the test relies on sync_phase for the
        // phases alone.
        r.sync_phase(source, true);
        results.push_back({"sync_phase", std::move(r)});
    }
    {
        resampler r = warmed();
        r.set_channels(3);  // channel 2 is new: it starts at channel 0's phase
        results.push_back({"set_channels", std::move(r)});
    }
    for (auto& [how, r] : results) {
        EXPECT_EQ(r.phase(0), p0) << how;
        EXPECT_EQ(r.phase(1), p1) << how;
        if (r.channels() == 3) {
            EXPECT_EQ(r.phase(2), p0) << how;
        }
    }

    // A resampler of three channels synced from one of two gives the third
    // channel 0's phase as well.
    resampler three(3, 48000.0f, 44100.0f);
    three.sync_phase(source, false);
    EXPECT_EQ(three.phase(2), p0);
    // After a reset the phase is back at 0, whatever was synced before.
    three.reset();
    EXPECT_EQ(three.phase(0), 0u);
}

}  // namespace
