/*
 * Checks the sleeping helpers against a fake clock that records yields and sleeps instead of
 * waiting, and the time sources against fixed numbers or the real clocks. Sleeps are recorded in
 * milliseconds, durations are in nanoseconds and UTC times in units of 100 ns.
 */
#include "core/time/clocks.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_ticks.h"

// The wait is rounded to the nearest millisecond with halves going up: 1499999 gives 1 and 1500000
// gives 2. Zero still yields once, while a negative duration does nothing at all.
TEST(precise_sleep, yields_below_half_a_millisecond_and_rounds_longer_waits_to_whole_ms) {
    struct row {
        int64_t duration;
        int yields;
        std::vector<int64_t> sleeps;
    };
    const row rows[] = {
        {-1, 0, {}},         {0, 1, {}},           {400000, 1, {}},      {499999, 1, {}},
        {500000, 0, {1}},    {1400000, 0, {1}},    {1499999, 0, {1}},    {1500000, 0, {2}},
        {16666667, 0, {17}},
    };
    for (const row& r : rows) {
        fake_ticks clock;
        precise_sleep(r.duration, clock);
        EXPECT_EQ(clock.yields, r.yields) << r.duration;
        EXPECT_EQ(clock.sleeps, r.sleeps) << r.duration;
    }
}

TEST(precise_sleep, until_measures_from_the_clock_now) {
    fake_ticks clock(5000000000);
    precise_sleep_until(5000000000 + 3400000, clock);
    EXPECT_EQ(clock.sleeps, std::vector<int64_t>{3});
    // The target lies one second back, so the duration is negative and neither a sleep nor a yield
    // is added.
    precise_sleep_until(4000000000, clock);  // in the past
    EXPECT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.yields, 0);
}

TEST(utc_clock, advances_with_the_steady_clock_only) {
    const utc_clock clock(16000000000000000, 5000);
    EXPECT_EQ(clock.at(5000), 16000000000000000);
    // One second is 1000000000 ns on the steady clock, divided by 100 to give 10000000 UTC units.
    // The division drops the rest, so 99 ns add nothing.
    EXPECT_EQ(clock.at(5000 + 1000000000), 16000000000000000 + 10000000);
    EXPECT_EQ(clock.at(5099), 16000000000000000);  // below one 100-ns unit
}

TEST(time_now_100ns, follows_the_wall_clock_and_never_decreases) {
    const int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count() / 100;
    int64_t last = time_now_100ns();
    EXPECT_LT(std::llabs(last - wall), 10000000) << "more than 1 s away from the wall clock";
    for (int i = 0; i < 100000; ++i) {
        const int64_t t = time_now_100ns();
        ASSERT_GE(t, last);
        last = t;
    }
}

TEST(now_ticks, is_monotonic_nanoseconds) {
    static_assert(ticks_per_second() == 1000000000);
    const int64_t a = now_ticks();
    system_ticks().sleep_ms(2);
    const int64_t b = now_ticks();
    EXPECT_GE(b - a, 2000000);
    // The upper bound is wide because a loaded machine may wake the thread late.
    EXPECT_LT(b - a, 2000000000);
}
