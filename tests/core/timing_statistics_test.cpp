#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/diag/log_printf.h"
#include "core/time/interval_stats.h"
#include "core/time/profiler.h"
#include "core/time/timing_stats.h"
#include "support/fake_ticks.h"

TEST(timing_stats, events_exactly_on_time_have_no_drift_or_deviation) {
    fake_ticks clock;
    timing_stats stats(10000, clock);
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(stats.tick(1, 50));
        clock.advance_ms(20);
    }
    double early = -1, drift = -1, deviation = -1;
    stats.report(early, drift, deviation);
    EXPECT_DOUBLE_EQ(early, 0.0);
    EXPECT_DOUBLE_EQ(drift, 0.0);
    EXPECT_DOUBLE_EQ(deviation, 0.0);
}

TEST(timing_stats, lateness_earliness_and_balance) {
    fake_ticks clock;
    timing_stats stats(10000, clock);
    stats.tick(1, 50);
    clock.advance_ms(25);  // 5 ms late
    stats.tick(1, 50);
    clock.advance_ms(18);  // 2 ms early
    stats.tick(1, 50);
    double early, drift, deviation, late_most, early_most;
    stats.report_full(early, drift, deviation, late_most, early_most);
    EXPECT_DOUBLE_EQ(early, 5.0);      // lowest balance was -5 ms
    EXPECT_DOUBLE_EQ(drift, -3.0);     // -5 + 2
    EXPECT_DOUBLE_EQ(deviation, 7.0 / 3.0);  // the first event counts
    EXPECT_DOUBLE_EQ(late_most, 5.0);
    EXPECT_DOUBLE_EQ(early_most, 2.0);
    // The report reset everything but a positive balance; this one was negative.
    clock.advance_ms(20);
    stats.tick(1, 50);
    stats.report(early, drift, deviation);
    EXPECT_DOUBLE_EQ(drift, 0.0);
    EXPECT_DOUBLE_EQ(deviation, 0.0);
}

TEST(timing_stats, report_is_due_once_the_period_has_passed) {
    fake_ticks clock;
    timing_stats stats(100, clock);
    stats.tick(1, 10);
    clock.advance_ms(100);
    EXPECT_FALSE(stats.tick(1, 10));  // exactly the period is not more than it
    clock.advance_ms(1);
    EXPECT_TRUE(stats.tick(1, 10));
    clock.advance_ms(50);
    EXPECT_FALSE(stats.tick(1, 10));
}

TEST(interval_stats, reports_after_n_intervals_with_mean_and_spread) {
    fake_ticks clock;
    interval_stats stats(600, clock);
    for (int i = 1; i <= 600; ++i) {
        EXPECT_FALSE(stats.sample()) << i;
        clock.advance_ms(i % 2 ? 10 : 30);
    }
    EXPECT_TRUE(stats.sample());  // the 601st call
    clock.advance_ms(10);
    EXPECT_TRUE(stats.sample());  // and every one after it until a report
    double mean, deviation, minimum, maximum;
    stats.report(mean, deviation, minimum, maximum);
    // 601 intervals (300x10, 301x30... alternating) over 602 calls.
    const double sum = 301 * 10.0 + 300 * 30.0;
    const double squares = 301 * 100.0 + 300 * 900.0;
    EXPECT_DOUBLE_EQ(mean, sum / 602);
    EXPECT_NEAR(deviation, std::sqrt((squares - sum * (sum / 602)) / 602), 1e-9);
    EXPECT_DOUBLE_EQ(minimum, 10.0);
    EXPECT_DOUBLE_EQ(maximum, 30.0);
    clock.advance_ms(10);
    EXPECT_FALSE(stats.sample());  // counting starts again; the last call time stayed
    stats.report(mean, deviation, minimum, maximum);
    EXPECT_DOUBLE_EQ(mean, 10.0);
}

TEST(profiler, logs_a_summary_once_the_period_has_passed) {
    std::vector<std::string> lines;
    set_log_callback([&](const char* text) { lines.emplace_back(text); });
    fake_ticks clock(100000000000);
    profiler p("decode", 1000, clock);
    p.tick();  // starts the first period, logging nothing
    for (int i = 0; i < 4; ++i) {
        clock.advance_ms(i % 2 ? 300 : 200);
        p.tick();
    }
    EXPECT_TRUE(lines.empty());  // 1000 ms is not more than the period
    clock.advance_ms(100);
    p.tick();
    set_log_callback(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[Profile] decode N=5 Avg=220.0ms Min=200.0ms Max=300.0ms\n");
}
