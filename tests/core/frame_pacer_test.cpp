/*
 * Drives a frame pacer from a fake nanosecond clock and checks when the next frame is due, how
 * long a tick sleeps and when a late tick starts the schedule anew. A frame length is passed as a
 * fraction of a second, so 1 and 25 mean 40 ms. The tests move the clock by hand and compare the
 * sleeps it recorded, which makes the expected values exact. Two tests also read the pacer's log
 * messages through the process-wide log callback.
 */
#include "core/time/frame_pacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diag/log_printf.h"
#include "support/fake_ticks.h"

namespace {

// Collects the diagnostic messages while it lives.
struct captured_log {
    // The callback captures this object, so it must be removed before the object goes away;
    // otherwise a later message would write into a dead vector.
    std::vector<std::string> lines;
    captured_log() {
        set_log_callback([this](const char* text) { lines.emplace_back(text); });
    }
    ~captured_log() { set_log_callback(nullptr); }
};

}  // namespace

TEST(frame_pacer, first_frame_restarts_the_schedule_and_the_next_is_due_one_period_later) {
    fake_ticks clock;
    frame_pacer pacer(0.0, clock);
    EXPECT_FALSE(pacer.tick(1001, 30000));
    EXPECT_TRUE(clock.sleeps.empty());
    // 1001/30000 s is 33366666.67 ns, rounded to the nearest tick.
    EXPECT_EQ(pacer.next_due(), clock.now() + 33366667);
}

TEST(frame_pacer, early_frame_sleeps_the_truncated_remainder) {
    fake_ticks clock;
    frame_pacer pacer(0.0, clock);
    pacer.tick(1001, 30000);
    // 33.367 ms less the 10 ms gone leaves 23.367 ms, slept as 23.
    clock.advance_ms(10);
    EXPECT_TRUE(pacer.tick(1001, 30000));
    EXPECT_EQ(clock.sleeps, std::vector<int64_t>{23});
}

TEST(frame_pacer, wait_below_one_millisecond_is_not_slept_but_counts_as_early) {
    fake_ticks clock;
    frame_pacer pacer(0.0, clock);
    pacer.tick(1, 25);
    // Half a millisecond of the 40 ms is left.
    clock.advance_ms(39.5);
    EXPECT_TRUE(pacer.tick(1, 25));
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST(frame_pacer, late_by_less_than_half_a_frame_keeps_the_schedule_and_more_restarts_it) {
    captured_log log;
    fake_ticks clock;
    frame_pacer pacer(0.0, clock);
    pacer.tick(1, 25, "pace");
    const int64_t first_due = pacer.next_due();
    clock.advance_ms(40 + 15);  // 15 ms late
    EXPECT_FALSE(pacer.tick(1, 25, "pace"));
    // The new due time builds on the old one and not on the current time, so a small delay does
    // not add up.
    EXPECT_EQ(pacer.next_due(), first_due + 40000000);
    // 20 ms is exactly half of the 40 ms frame, and that already restarts the schedule from now.
    clock.advance(pacer.next_due() - clock.now() + 20000000);  // 20 ms late
    EXPECT_FALSE(pacer.tick(1, 25, "pace"));
    EXPECT_EQ(pacer.next_due(), clock.now() + 40000000);
    // The first tick logs its own reset, so the two messages checked here start at index 1.
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[1], "[pace] Over 15\n");
    EXPECT_EQ(log.lines[2], "[pace] Reset 20\n");
}

TEST(frame_pacer, a_frame_never_counts_longer_than_one_second) {
    fake_ticks clock;
    frame_pacer pacer(0.0, clock);
    pacer.tick(2, 1);
    EXPECT_EQ(pacer.next_due(), clock.now() + 1000000000);
    frame_pacer zero(0.0, clock);
    zero.tick(1, 0);  // a zero denominator counts as 1
    EXPECT_EQ(zero.next_due(), clock.now() + 1000000000);
}

TEST(frame_pacer, adjust_shortens_the_paced_second) {
    fake_ticks clock;
    frame_pacer pacer(0.0, clock);
    EXPECT_EQ(pacer.ticks_per_paced_second(), 1000000000);
    EXPECT_EQ(pacer.set_adjust(1.0), 1.0);
    // An adjust of 1.0 takes 1000000 ticks, one millisecond, off the second.
    EXPECT_EQ(pacer.ticks_per_paced_second(), 999000000);
    frame_pacer copy = pacer;
    EXPECT_EQ(copy.adjust(), 1.0);
    EXPECT_EQ(copy.ticks_per_paced_second(), 999000000);
}

TEST(frame_pacer, audio_frames_pace_by_sample_count) {
    fake_ticks clock;
    frame_pacer pacer(0.0, clock);
    pacer.tick(1600, 48000);
    clock.advance_ms(5);
    EXPECT_TRUE(pacer.tick(1600, 48000));
    EXPECT_EQ(clock.sleeps, std::vector<int64_t>{28});  // 33.333 ms - 5 ms
}

TEST(frame_pacer, time_until_and_advance_book_without_sleeping) {
    fake_ticks clock;
    frame_pacer pacer(0.0, clock);
    EXPECT_EQ(pacer.time_until(1000), 0);
    const int64_t start = pacer.advance(1, 50);
    EXPECT_EQ(start, clock.now());
    EXPECT_EQ(pacer.time_until(1000), 20);
    clock.advance_ms(5);
    EXPECT_EQ(pacer.time_until(1000), 15);
    // The second frame starts where the first ended, at start + 20 ms. With 5 ms gone the wait is
    // 15 ms, given in nanoseconds.
    EXPECT_EQ(pacer.advance_wait(1, 50), 15000000);
    EXPECT_EQ(pacer.next_due(), start + 40000000);
    clock.advance_ms(100);
    // The clock stands at 105 ms and the frame was due at 40 ms; a missed start gives zero and not
    // a negative wait.
    EXPECT_EQ(pacer.advance_wait(1, 50), 0);
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST(frame_pacer, keeps_time_after_months_of_uptime) {
    // 200 days of a nanosecond clock: ticks times a thousand pass 64 bits.
    captured_log log;
    fake_ticks clock(int64_t(200) * 86400 * 1000000000);
    frame_pacer pacer(0.0, clock);
    EXPECT_FALSE(pacer.tick(1, 25, "pace"));
    EXPECT_EQ(pacer.next_due(), clock.now() + 40000000);
    clock.advance_ms(40 + 15);
    EXPECT_FALSE(pacer.tick(1, 25, "pace"));
    clock.advance_ms(10);
    // The frame is due 40 ms after the first due time and 25 ms of that are gone. The 15 ms left
    // are 150000 units of a ten-millionth of a second.
    EXPECT_EQ(pacer.time_until(10000000), 150000);
    EXPECT_TRUE(pacer.tick(1, 25, "pace"));
    ASSERT_EQ(log.lines.size(), 3u);
    // 200 days are 17280000000 ms, more than 32 bits hold, so the message shows the largest int.
    EXPECT_EQ(log.lines[0], "[pace] Reset 2147483647\n");  // late since the clock began
    EXPECT_EQ(log.lines[1], "[pace] Over 15\n");
    EXPECT_EQ(log.lines[2], "[pace] Sleep 15\n");
}
