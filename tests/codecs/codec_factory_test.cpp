/*
 * Tests how the video codec factory chooses among six candidate slots and how the holder around it
 * reuses, retries and remembers. Fake codecs log their slot and flags in g_log, and the per-slot
 * arrays decide whether a fake accepts in its constructor and whether its prepare succeeds. The
 * Factory fixture resets this shared state, and Holder builds on it with a counting factory call,
 * so a test can compare what the holder asked for with what was constructed. The arrays must be
 * set before the call that builds the codecs.
 */
#include "codecs/framework/video_codec.h"
#include "codecs/framework/video_codec_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace C = Processing::VYN::Codecs;

namespace {

// Every fake records its construction (slot and flags) in one log; whether it
// accepts is set per slot by the test.
struct attempt {
    int slot;
    uint64_t flags;
    bool operator==(const attempt&) const = default;
};
std::vector<attempt> g_log;
bool g_accepts[C::video_codec_slot_count];
bool g_prepare_ok[C::video_codec_slot_count];
int g_alive = 0;

class fake_codec : public C::codec_interface::video {
public:
    fake_codec(int slot, uint64_t flags) : slot(slot) {
        ++g_alive;
        g_log.push_back({slot, flags});
        // Acceptance here and success in prepare are separate switches, so a fake can win the
        // selection and still fail on the format afterwards.
        if (g_accepts[slot]) unusable = 0;
    }
    ~fake_codec() override { --g_alive; }
    bool prepare(C::video_format& out, const C::video_format& in, const uint8_t*, int64_t) override {
        if (!g_prepare_ok[slot]) return false;
        out = in;
        return true;
    }
    bool process(C::video_format& out, const C::video_format&, uint8_t*, int64_t) override {
        out = C::video_format::empty();
        return true;
    }
    uint8_t unusable = 1;
    int slot;
    // Member initializers run before the constructor body increments g_alive, so this counts the
    // other fakes alive at that moment and not this one.
    int alive_at_construction = g_alive;
};

template <int Slot>
C::video_codec_ptr make_fake(const C::video_format&, const uint8_t*, int64_t, uint64_t flags,
                             const C::name_value_list&, bool& usable) {
    return C::construct_candidate<fake_codec>(usable, Slot, flags);
}

// A fake's template argument must equal its index in the table, since it is also the index into
// g_accepts and g_prepare_ok.
C::video_codec_candidates fakes() {
    return {&make_fake<0>, &make_fake<1>, &make_fake<2>, &make_fake<3>, &make_fake<4>, &make_fake<5>};
}

class Factory : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_alive = 0;
        for (int i = 0; i < C::video_codec_slot_count; ++i) g_accepts[i] = g_prepare_ok[i] = true;
    }
    // Passing -1 matches no slot, so everything refuses.
    void accept_only(int slot) {
        for (int i = 0; i < C::video_codec_slot_count; ++i) g_accepts[i] = (i == slot);
    }
    // The log of one full round in which every slot is tried and refuses: six entries, in slot
    // order, with the same flags.
    std::vector<attempt> tried(uint64_t flags) {
        std::vector<attempt> v;
        for (int i = 0; i < C::video_codec_slot_count; ++i) v.push_back({i, flags});
        return v;
    }
    C::video_format in_;
};

}  // namespace

// Slot 5 would accept too, but the search stops at slot 3, so 4 and 5 never appear in the log.
TEST_F(Factory, FirstAcceptingCandidateWinsInOrder) {
    accept_only(3);
    g_accepts[5] = true;
    auto codec = C::make_video_codec(fakes(), in_, nullptr, 0, 0, {});
    ASSERT_TRUE(codec);
    // The cast is valid because every entry of the table builds a fake_codec.
    EXPECT_EQ(static_cast<fake_codec*>(codec.get())->slot, 3);
    EXPECT_EQ(g_log, (std::vector<attempt>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    // The refused ones were still alive while the later ones were built, and
    // are released once the factory returns.
    EXPECT_EQ(static_cast<fake_codec*>(codec.get())->alive_at_construction, 3);
    EXPECT_EQ(g_alive, 1);
}

// A second round runs when flags other than bit 2 were set, and it passes on just that bit: 7 & 4
// gives 4, and 1 & 4 gives 0. Two rounds over six refusing slots make 12 log entries.
TEST_F(Factory, RetryKeepsOnlyTheLicensedBit) {
    struct Case {
        uint64_t flags;
        std::vector<uint64_t> rounds;
    };
    const Case cases[] = {
        {0, {0}},
        {4, {4}},       // only bit 2: no second round
        {1, {1, 0}},    // hardware only: again with nothing
        {2 | 4, {6, 4}},
        {1 | 2 | 4, {7, 4}},
    };
    for (const Case& c : cases) {
        // The cases share one test body, so the log has to be emptied by hand between them. SetUp
        // also makes all slots accept again, so accept_only must come after it.
        SetUp();
        accept_only(-1);
        EXPECT_FALSE(C::make_video_codec(fakes(), in_, nullptr, 0, c.flags, {}));
        std::vector<attempt> expected;
        for (uint64_t f : c.rounds)
            for (const attempt& a : tried(f)) expected.push_back(a);
        EXPECT_EQ(g_log, expected) << "flags " << c.flags;
        EXPECT_EQ(g_alive, 0);
    }
}

// Slot 4 is the one that would accept, so an empty result shows that a null entry is passed over
// without falling back to anything else.
TEST_F(Factory, EmptySlotsAreSkipped) {
    auto table = fakes();
    table[0] = nullptr;
    table[4] = nullptr;
    accept_only(4);
    EXPECT_FALSE(C::make_video_codec(table, in_, nullptr, 0, 0, {}));
    EXPECT_EQ(g_log, (std::vector<attempt>{{1, 0}, {2, 0}, {3, 0}, {5, 0}}));
}

// The candidate table is filled by position, so renumbering a slot would change the order of
// attempts and put codecs under the wrong entry.
TEST(FactoryOrder, SlotsAreFixed) {
    EXPECT_EQ(int(C::video_codec_slot::tavicor_decompress), 0);
    EXPECT_EQ(int(C::video_codec_slot::tavicor_compress), 1);
    EXPECT_EQ(int(C::video_codec_slot::decode_h264), 2);
    EXPECT_EQ(int(C::video_codec_slot::encode_h264), 3);
    EXPECT_EQ(int(C::video_codec_slot::ffmpeg), 4);
    EXPECT_EQ(int(C::video_codec_slot::h264_hevc_alpha), 5);
}

// Holder: one factory call per format; a refused format is remembered.
class Holder : public Factory {
protected:
    int calls_ = 0;
    std::vector<uint64_t> call_flags_;
    C::video_codec holder(uint64_t flags) {
        return C::video_codec(flags, {{"gpu", 1}},
                              [this](const C::video_format& in, const uint8_t* d, int64_t n,
                                     uint64_t f, const C::name_value_list& o) {
                                  ++calls_;
                                  call_flags_.push_back(f);
                                  EXPECT_EQ(o.size(), 1u);
                                  return C::make_video_codec(fakes(), in, d, n, f, o);
                              });
    }
    C::video_format fmt(uint32_t code, int w, int h) {
        C::video_format f;
        f.fourcc = code;
        f.width = w;
        f.height = h;
        return f;
    }
};

// Changing the height from 32 to 16 is enough for a new codec, and g_alive at 1 shows that the old
// one was released. After reset even an unchanged format calls the factory again.
TEST_F(Holder, SameFormatKeepsTheCodecNewFormatRebuilds) {
    accept_only(2);
    auto h = holder(0);
    C::video_format out;
    EXPECT_TRUE(h.prepare(out, fmt(C::fourcc::H264, 64, 32), nullptr, 0));
    EXPECT_EQ(out.width, 64);
    EXPECT_TRUE(h.prepare(out, fmt(C::fourcc::H264, 64, 32), nullptr, 0));
    EXPECT_EQ(calls_, 1);
    EXPECT_TRUE(h.prepare(out, fmt(C::fourcc::H264, 64, 16), nullptr, 0));
    EXPECT_EQ(calls_, 2);
    EXPECT_EQ(g_alive, 1);
    h.reset();
    EXPECT_EQ(g_alive, 0);
    EXPECT_TRUE(h.prepare(out, fmt(C::fourcc::H264, 64, 16), nullptr, 0));
    EXPECT_EQ(calls_, 3);
}

// Slot 0 accepts at once in both factory calls, so the factory has no reason to retry and the two
// flag values come from the holder. The holder goes from 4 to 0, dropping the bit that the
// factory's own retry would keep.
TEST_F(Holder, PrepareFailureRetriesOnceWithFlagsZero) {
    g_prepare_ok[0] = false;  // slot 0 accepts in its constructor, then refuses
    accept_only(0);
    auto h = holder(4);
    C::video_format out;
    EXPECT_FALSE(h.prepare(out, fmt(C::fourcc::HEVC, 64, 32), nullptr, 0));
    EXPECT_TRUE(out.is_empty());
    EXPECT_EQ(call_flags_, (std::vector<uint64_t>{4, 0}));
    EXPECT_FALSE(h.has_codec());
    // Same format again: refused at once, no factory call.
    out = C::video_format();
    EXPECT_FALSE(h.prepare(out, fmt(C::fourcc::HEVC, 64, 32), nullptr, 0));
    EXPECT_TRUE(out.is_empty());
    EXPECT_EQ(calls_, 2);

    // Both holders count into the same fixture members, so these are cleared before the second one
    // runs.
    call_flags_.clear();
    calls_ = 0;
    auto z = holder(0);
    EXPECT_FALSE(z.prepare(out, fmt(C::fourcc::HEVC, 64, 32), nullptr, 0));
    EXPECT_EQ(call_flags_, (std::vector<uint64_t>{0}));
}

// The two retries nest: the call with flags 1 makes rounds 1 and 0, then the holder's call with 0
// makes one more. That is three rounds of six, 18 attempts in all.
TEST_F(Holder, NothingAcceptsWithHardwareFlag) {
    accept_only(-1);
    auto h = holder(1);
    C::video_format out;
    EXPECT_FALSE(h.prepare(out, fmt(C::fourcc::HEVC, 64, 32), nullptr, 0));
    // Holder: flags 1 then 0; each factory call: its own retry for flags 1.
    EXPECT_EQ(call_flags_, (std::vector<uint64_t>{1, 0}));
    std::vector<attempt> expected;
    for (uint64_t f : {1, 0, 0})
        for (const attempt& a : tried(f)) expected.push_back(a);
    EXPECT_EQ(g_log, expected);
}

// out is passed as both result and template. Without a codec it must keep its width of 5; with
// one, the fake's process empties it, which proves that the call got through.
TEST_F(Holder, ProcessWithoutCodecFailsAndLeavesOut) {
    auto h = holder(0);
    C::video_format out;
    out.width = 5;
    EXPECT_FALSE(h.process(out, out, nullptr, 0));
    EXPECT_EQ(out.width, 5);
    accept_only(1);
    ASSERT_TRUE(h.prepare(out, fmt(C::fourcc::UYVY, 8, 8), nullptr, 0));
    EXPECT_TRUE(h.process(out, out, nullptr, 0));
    EXPECT_TRUE(out.is_empty());
}
