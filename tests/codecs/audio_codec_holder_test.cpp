/*
 * Tests the audio codec holder and the factory behind it, with fake codecs in place of real
 * decoders. The holder's prepare calls the factory when the format is new, the factory builds
 * candidates from the table that fakes() returns, and the fakes log their slot and flags, so a
 * test can read the order of attempts from g_log. The globals that steer the fakes are shared by
 * the tests, so the AudioHolder fixture resets them in SetUp. A test that wants another answer
 * must change them before it calls prepare or make_audio_codec.
 */
#include "codecs/audio/audio_codec.h"
#include "codecs/audio/audio_codec_factory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace C = Processing::VYN::Codecs;

namespace {

// Fakes record every construction (slot, flags); per slot the test says
// whether the constructor accepts, given the flags.
struct attempt {
    int slot;
    uint64_t flags;
    bool operator==(const attempt&) const = default;
};
std::vector<attempt> g_log;
// A mask of 0 refuses nothing, which leaves the answer to g_accepts. With mask 1, flags 5 are
// refused because 5 & 1 is 1, while flags 4 pass.
uint64_t g_refuse_when_flags[C::audio_codec_slot_count];  // refuses when flags & mask
bool g_accepts[C::audio_codec_slot_count];
bool g_prepare_ok = true;
int g_alive = 0;
// Peak of g_alive. A peak of 1 proves that no two fakes overlapped, which the log of constructions
// alone cannot show.
int g_max_alive = 0;

class fake_audio : public C::codec_interface::audio {
public:
    fake_audio(int slot, uint64_t flags) : slot(slot) {
        g_max_alive = std::max(g_max_alive, ++g_alive);
        g_log.push_back({slot, flags});
        // A refusing fake is still constructed and logged; the refusal shows in unusable, which
        // keeps its initial 1.
        if (g_accepts[slot] && (flags & g_refuse_when_flags[slot]) == 0) unusable = 0;
    }
    ~fake_audio() override { --g_alive; }
    bool prepare(C::audio_format& out, const C::audio_format& in, const uint8_t*,
                 int64_t) override {
        // Failure leaves out as it was, so the fake itself never clears the caller's format.
        if (!g_prepare_ok) return false;
        out = in;
        out.fourcc = C::fourcc::FLTp;
        return true;
    }
    bool process(C::audio_format& out, const C::audio_format& dst, uint8_t*, int64_t) override {
        out.samples = 7;  // marks that the holder's template reached the codec
        // The check comes after the write to samples, so a failed call has already changed the out
        // it was given.
        return dst.fourcc == C::fourcc::FLTp;
    }
    uint8_t unusable = 1;
    int slot;
};

template <int Slot>
C::audio_codec_ptr make_fake(const C::audio_format&, const uint8_t*, int64_t, uint64_t flags,
                             bool& usable) {
    return C::construct_audio_candidate<fake_audio>(usable, Slot, flags);
}

// The table is positional: the template argument must equal the index, because the fakes use it to
// look up g_accepts and g_refuse_when_flags.
C::audio_codec_candidates fakes() {
    return {&make_fake<0>, &make_fake<1>, &make_fake<2>, &make_fake<3>};
}

C::audio_format format_of(uint32_t fourcc, int channels, int rate) {
    C::audio_format f;
    f.fourcc = fourcc;
    f.channels = channels;
    f.sample_rate = rate;
    f.samples = 960;
    return f;
}

class AudioHolder : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_alive = g_max_alive = 0;
        g_prepare_ok = true;
        for (int i = 0; i < C::audio_codec_slot_count; ++i) {
            g_accepts[i] = true;
            g_refuse_when_flags[i] = 0;
        }
    }
    // Runs the real make_audio_codec over the fakes, so these tests cover the holder's memory of
    // formats and the factory's choice together.
    C::audio_codec holder(uint64_t flags = 0) {
        return C::audio_codec(flags, [](const C::audio_format& in, const uint8_t* d, int64_t n,
                                        uint64_t f) { return C::make_audio_codec(fakes(), in, d, n, f); });
    }
    C::audio_format out_ = C::default_planar_float_format();
};

}  // namespace

TEST(AudioFormat, DefaultPlanarFloatFormat) {
    const C::audio_format f = C::default_planar_float_format();
    EXPECT_EQ(f.size, 48u);
    EXPECT_EQ(f.fourcc, C::fourcc::FLTp);
    EXPECT_EQ(f.samples, 0);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.sample_rate, 48000);
    EXPECT_EQ(f.data_size, 0u);
    EXPECT_EQ(f.timecode, 0);
    EXPECT_EQ(f.timestamp, 0);
    EXPECT_EQ(f.metadata, nullptr);
}

// Each change after the first format touches one compared field: rate, then channels, then fourcc.
// That gives 1 + 2 + 1 = 4 constructions, while the three differing sample counts share the first
// codec.
TEST_F(AudioHolder, NewCodecOnlyWhenFourccChannelsOrRateChange) {
    C::audio_codec h = holder();
    C::audio_format in = format_of(C::fourcc::Opus, 2, 48000);
    for (int i = 0; i < 3; ++i) {
        in.samples = 960 + i;  // the sample count alone is no new format
        ASSERT_TRUE(h.prepare(out_, in, nullptr, 0));
    }
    EXPECT_EQ(g_log.size(), 1u);
    for (auto [channels, rate] : {std::pair{2, 24000}, std::pair{1, 24000}}) {
        ASSERT_TRUE(h.prepare(out_, format_of(C::fourcc::Opus, channels, rate), nullptr, 0));
    }
    ASSERT_TRUE(h.prepare(out_, format_of(C::fourcc::AAC, 1, 24000), nullptr, 0));
    EXPECT_EQ(g_log.size(), 4u);
    EXPECT_EQ(g_max_alive, 1) << "the old codec goes before the new one is made";
}

// The fakes are switched to accepting between the two calls, so the second refusal can only come
// from the remembered format. out_ starts as a filled-in format, so its zero fourcc and size show
// that the refusal cleared it.
TEST_F(AudioHolder, RefusedFormatStaysRefusedWithoutNewAttempt) {
    for (bool& a : g_accepts) a = false;
    C::audio_codec h = holder();
    const C::audio_format in = format_of(C::make_fourcc('x', 'y', 'z', 'w'), 2, 48000);
    out_.samples = 5;
    EXPECT_FALSE(h.prepare(out_, in, nullptr, 0));
    EXPECT_EQ(out_.fourcc, 0u);
    EXPECT_EQ(out_.size, 0u);
    const size_t attempts = g_log.size();
    EXPECT_EQ(attempts, 3u) << "every decoder but the compact float one was tried";
    for (bool& a : g_accepts) a = true;  // would accept now, but is not asked
    EXPECT_FALSE(h.prepare(out_, in, nullptr, 0));
    EXPECT_EQ(g_log.size(), attempts);
    EXPECT_FALSE(h.has_codec());
}

// Slot 0 refuses and slots 1 to 3 would accept, yet they are not asked. Flags are 0, so there is
// no second round either and the log holds a single attempt.
TEST_F(AudioHolder, CompactFloatInputTakesOnlyItsOwnDecoder) {
    g_accepts[0] = false;
    C::audio_codec h = holder();
    EXPECT_FALSE(h.prepare(out_, format_of(C::fourcc::fowt, 2, 48000), nullptr, 0));
    EXPECT_EQ(g_log, (std::vector<attempt>{{0, 0}}));
}

// Flags 5 are bit 0 plus the kept bit 4. In the first round slot 2 refuses because of bit 0, and
// the retry drops that bit but keeps 4, so slot 2 accepts and slot 3 is not reached again. The 4
// in the log shows that this is the factory's own retry, since the holder's retry would pass 0.
TEST_F(AudioHolder, PlatformAacSkippedByFlagThenTakenOnFlagZeroRetry) {
    g_accepts[1] = false;                                    // not Opus
    g_refuse_when_flags[2] = C::audio_no_platform_aac;       // platform AAC honours bit 0
    g_accepts[3] = false;                                    // FFmpeg cannot decode it
    C::audio_codec h = holder(C::audio_no_platform_aac | C::audio_kept_on_retry);
    ASSERT_TRUE(h.prepare(out_, format_of(C::fourcc::AAC, 2, 48000), nullptr, 0));
    EXPECT_EQ(g_log, (std::vector<attempt>{{1, 5}, {2, 5}, {3, 5}, {1, 4}, {2, 4}}));
}

// Dropping everything but the kept bit would leave the same flags, so a second round could only
// repeat the first. Three attempts, slots 1 to 3, show that it does not happen.
TEST_F(AudioHolder, FactoryDoesNotRetryWhenOnlyTheKeptBitIsSet) {
    for (bool& a : g_accepts) a = false;
    EXPECT_EQ(C::make_audio_codec(fakes(), format_of(C::fourcc::AAC, 2, 48000), nullptr, 0,
                                  C::audio_kept_on_retry),
              nullptr);
    EXPECT_EQ(g_log.size(), 3u);
    EXPECT_EQ(g_max_alive, 1) << "each refused candidate goes before the next is built";
}

TEST_F(AudioHolder, FailedPrepareWithFlagsRetriesOnceWithFlagsZero) {
    std::vector<uint64_t> asked;
    // This factory returns a fake directly, without candidates, so the recorded flags are those of
    // the holder's own calls. Prepare is made to fail for flags 1 and succeed for flags 0, which
    // isolates the holder's retry from the factory's.
    C::audio_codec h(C::audio_no_platform_aac,
                     [&](const C::audio_format&, const uint8_t*, int64_t, uint64_t f) {
                         asked.push_back(f);
                         g_prepare_ok = (f == 0);
                         return std::make_shared<fake_audio>(2, f);
                     });
    ASSERT_TRUE(h.prepare(out_, format_of(C::fourcc::AAC, 2, 48000), nullptr, 0));
    EXPECT_EQ(asked, (std::vector<uint64_t>{1, 0}));

    // With flags 0 there is no second attempt.
    asked.clear();
    C::audio_codec plain(0, [&](const C::audio_format&, const uint8_t*, int64_t, uint64_t f) {
        asked.push_back(f);
        g_prepare_ok = false;
        return std::make_shared<fake_audio>(2, f);
    });
    EXPECT_FALSE(plain.prepare(out_, format_of(C::fourcc::AAC, 2, 48000), nullptr, 0));
    EXPECT_EQ(asked, (std::vector<uint64_t>{0}));
    EXPECT_FALSE(plain.has_codec());
}

// The fake's process sets samples and nothing else, so the fourcc and rate found in out must come
// from the template. In the failing case a size still at 0 shows that the template, whose size is
// 48, was not copied out.
TEST_F(AudioHolder, ProcessHandsTheTemplateAndCopiesOnlyOnSuccess) {
    C::audio_codec h = holder();
    C::audio_format out = C::audio_format::empty();
    EXPECT_FALSE(h.process(out, C::default_planar_float_format(), nullptr, 0)) << "no codec";
    ASSERT_TRUE(h.prepare(out_, format_of(C::fourcc::Opus, 2, 48000), nullptr, 0));
    ASSERT_TRUE(h.process(out, C::default_planar_float_format(), nullptr, 0));
    EXPECT_EQ(out.fourcc, C::fourcc::FLTp);
    EXPECT_EQ(out.sample_rate, 48000);
    EXPECT_EQ(out.samples, 7);
    C::audio_format untouched = C::audio_format::empty();
    C::audio_format wrong = C::default_planar_float_format();
    wrong.fourcc = C::fourcc::PCMp;
    EXPECT_FALSE(h.process(untouched, wrong, nullptr, 0));
    EXPECT_EQ(untouched.size, 0u);
}

// The remembered format travels with the codec on a move, so preparing it again builds nothing.
// reset drops both, which is why the same format then costs a second construction.
TEST_F(AudioHolder, ResetAndMoveLeaveAnEmptyHolder) {
    C::audio_codec h = holder(C::audio_no_platform_aac);
    ASSERT_TRUE(h.prepare(out_, format_of(C::fourcc::Opus, 2, 48000), nullptr, 0));
    C::audio_codec moved(std::move(h));
    EXPECT_TRUE(moved.has_codec());
    EXPECT_EQ(moved.flags(), C::audio_no_platform_aac);
    EXPECT_FALSE(h.has_codec());  // NOLINT(bugprone-use-after-move): the source is left empty
    EXPECT_EQ(h.flags(), 0u);
    ASSERT_TRUE(moved.prepare(out_, format_of(C::fourcc::Opus, 2, 48000), nullptr, 0));
    EXPECT_EQ(g_log.size(), 1u) << "the moved holder keeps the remembered format";
    moved.reset();
    EXPECT_FALSE(moved.has_codec());
    ASSERT_TRUE(moved.prepare(out_, format_of(C::fourcc::Opus, 2, 48000), nullptr, 0));
    EXPECT_EQ(g_log.size(), 2u) << "after reset the same format makes a new codec";
}
