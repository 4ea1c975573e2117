/*
 * Measures how far each event lands from its expected time, with early positive and late negative.
 * tick adds the signed deviation to a running balance and its size to a sum, then returns true
 * once the report period has passed. The caller then fetches the figures with a report method,
 * which also clears them; tick itself only restarts the period.
 */
#include "core/time/timing_stats.h"

#include <algorithm>

timing_stats::timing_stats(int64_t report_period_ms, tick_source& clock)
    : ms_per_tick_(1000.0 / static_cast<double>(ticks_per_second())),
      report_period_((ticks_per_second() * report_period_ms + 500) / 1000),
      clock_(&clock) {}

bool timing_stats::tick(int64_t a, int64_t b) {
    // A period of 1/50 gives 20,000,000 ticks; b / 2 rounds to nearest, and a zero b counts as no
    // period.
    const int64_t interval = b == 0 ? 0 : (ticks_per_second() * a + b / 2) / b;
    const int64_t now = clock_->now();
    // Zero means no event so far: the first one is counted but has nothing to deviate from.
    if (next_expected_ == 0) {
        ++count_;
        last_report_ = now;
        next_expected_ = now + interval;
        return false;
    }
    const int64_t d = next_expected_ - now;
    if (d < 0) {
        sum_deviation_ += -d;
        largest_lateness_ = std::max(largest_lateness_, -d);
    } else if (d > 0) {
        sum_deviation_ += d;
        largest_earliness_ = std::max(largest_earliness_, d);
    }
    ++count_;
    balance_ += d;
    lowest_balance_ = std::min(lowest_balance_, balance_);
    // Counted from the actual arrival. With a 20 ms period, arrivals at 0, 25 and 40 deviate by -5
    // and +5, so the balance returns to 0 while the deviation sum is 10.
    next_expected_ = now + interval;
    if (now - last_report_ > report_period_) {
        last_report_ = now;
        return true;
    }
    return false;
}

void timing_stats::report(double& early_most_drift, double& drift, double& mean_deviation) {
    double lateness = 0, earliness = 0;
    report_full(early_most_drift, drift, mean_deviation, lateness, earliness);
}

void timing_stats::report_full(double& early_most_drift, double& drift, double& mean_deviation,
                               double& largest_lateness, double& largest_earliness) {
    // The lowest balance starts at 0 and can only fall, so this is never negative.
    early_most_drift = static_cast<double>(-lowest_balance_) * ms_per_tick_;
    drift = static_cast<double>(balance_) * ms_per_tick_;
    mean_deviation = count_ ? static_cast<double>(sum_deviation_) / count_ * ms_per_tick_ : 0.0;
    largest_lateness = static_cast<double>(largest_lateness_) * ms_per_tick_;
    largest_earliness = static_cast<double>(largest_earliness_) * ms_per_tick_;
    reset();
}

void timing_stats::reset() {
    sum_deviation_ = 0;
    largest_lateness_ = 0;
    largest_earliness_ = 0;
    count_ = 0;
    lowest_balance_ = 0;
    // A positive balance carries over into the next report period.
    if (balance_ < 0) balance_ = 0;
}
