/*
 * Checks how genlock paces video and audio waits, with reference frames fed by hand through
 * count_frame and time kept by a clock that moves only when told to. While no reference has been
 * counted, waits return false and sleep on that clock, so its ticks show how long they slept. Once
 * frames are counted, waits return true and follow the reference clock those frames build up.
 */
#include "recv/sync/genlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using vyn::reference::recv::genlock;

namespace {

// A clock the test drives, safe to read from the waiting thread: sleeping
// moves it on at once.
class shared_fake_ticks final : public tick_source {
public:
    std::int64_t now() override { return now_.load(); }
    // Ticks are nanoseconds: a 33 ms sleep adds 33000000.
    void sleep_ms(std::int64_t ms) override { now_ += ms * 1000000; }
    void yield() override {}
    void advance(std::int64_t ticks) { now_ += ticks; }

private:
    std::atomic<std::int64_t> now_{5000000000};
};

VYNlib_video_frame_v2_t frame(int n, int d, int field_format = VYNlib_field_format_progressive) {
    VYNlib_video_frame_v2_t f;
    f.rate_numerator = n;
    f.rate_denominator = d;
    f.field_format = VYNlib_field_format_t(field_format);
    return f;
}

TEST(genlock, without_a_reference_waits_pace_on_the_local_clock) {
    shared_fake_ticks ticks;
    genlock g(nullptr, ticks);
    EXPECT_FALSE(g.is_active());
    EXPECT_FALSE(g.wait_video(frame(30000, 1001)));
    // Measured from after a first wait, so only the spacing of later waits counts.
    const std::int64_t start = ticks.now();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(g.wait_video(frame(30000, 1001)));
    // Three frame periods of 33.37 ms, slept in whole milliseconds.
    EXPECT_NEAR(double(ticks.now() - start), 3 * 33366667.0, 3 * 500000.0);
}

TEST(genlock, unusable_rates_and_blocks_are_refused_without_waiting) {
    shared_fake_ticks ticks;
    genlock g(nullptr, ticks);
    const VYNlib_video_frame_v2_t frames[] = {frame(0, 1001), frame(-30000, 1001), frame(30000, 0),
                                              frame(30000, -1), frame(1, 61)};
    struct block {
        int rate, samples;
    };
    // The last block would last 61 seconds, like the 1/61 frame above; 768001 is refused for its
    // rate, as its 1024 samples last only 1.3 ms.
    const block blocks[] = {{0, 1024}, {-48000, 1024}, {768001, 1024}, {48000, 0}, {48000, -1}, {48000, 48000 * 61}};
    const std::int64_t start = ticks.now();
    for (const auto& f : frames) {
        EXPECT_FALSE(g.wait_video(f)) << f.rate_numerator << "/" << f.rate_denominator;
        g.count_frame(f);  // a received frame like that is not counted
    }
    for (const auto& b : blocks) EXPECT_FALSE(g.wait_audio(b.rate, b.samples)) << b.rate << " " << b.samples;
    EXPECT_EQ(ticks.now(), start);
    EXPECT_EQ(g.reference_clock(), 0);
    EXPECT_FALSE(g.is_active());
}

TEST(genlock, reference_frames_make_the_clock_and_the_activity) {
    shared_fake_ticks ticks;
    genlock g(nullptr, ticks);
    g.count_frame(frame(60000, 1001));
    EXPECT_EQ(g.reference_clock(), 16683333);
    g.count_frame(frame(60000, 1001, 2));  // a field: half a frame
    // One and a half frames make exactly 25025000 ns; cutting the fraction off each step would
    // give 25024999.
    EXPECT_EQ(g.reference_clock(), 16683333 + 8341667);
    EXPECT_TRUE(g.is_active());
    ticks.advance(250000000);
    EXPECT_TRUE(g.is_active());
    // Exactly 250 ms after the last frame is still active; one tick more is not.
    ticks.advance(1);
    EXPECT_FALSE(g.is_active());
    g.count_frame(frame(60000, 1001));
    EXPECT_TRUE(g.is_active());
}

TEST(genlock, half_rate_output_returns_every_two_reference_frames) {
    shared_fake_ticks ticks;
    genlock g(nullptr, ticks);
    g.count_frame(frame(60000, 1001));
    std::atomic<int> fed{1};
    std::vector<int> returned_at;
    std::atomic<bool> done{false};
    std::thread output([&] {
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(g.wait_video(frame(30000, 1001)));
            returned_at.push_back(fed.load());
        }
        done = true;
    });
    for (int i = 0; i < 40 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Raised before the frame is counted, so a wait that this frame releases reads a number
        // that includes it.
        ++fed;
        g.count_frame(frame(60000, 1001));
    }
    output.join();
    ASSERT_EQ(returned_at.size(), 5u);
    // The first gap is not checked; after it, each 33.37 ms output frame spans two reference
    // frames of 16.68 ms.
    for (std::size_t i = 2; i < returned_at.size(); ++i) EXPECT_EQ(returned_at[i] - returned_at[i - 1], 2) << i;
}

TEST(genlock, a_slot_far_from_the_reference_joins_it_at_once) {
    shared_fake_ticks ticks;
    genlock g(nullptr, ticks);
    for (int i = 0; i < 600; ++i) g.count_frame(frame(60000, 1001));  // ten seconds of reference
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(g.wait_audio(48000, 1600));
    // Real time is measured because the fake clock would not show a wait blocked for another
    // frame, and none comes here.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(200));
}

}  // namespace
