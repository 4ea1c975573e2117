/*
 * Keeps running sums of the intervals and their squares, so mean and spread need no stored
 * samples. sample adds to the sums and says when a report is due; report reads them out and
 * resets. The last call time survives the reset, so the interval spanning a report counts in the
 * next batch.
 */
#include "core/time/interval_stats.h"

#include <algorithm>
#include <cmath>

interval_stats::interval_stats(uint32_t report_after, tick_source& clock)
    : report_after_(report_after), ms_per_tick_(1000.0 / static_cast<double>(ticks_per_second())), clock_(&clock) {}

bool interval_stats::sample() {
    const int64_t now = clock_->now();
    // Zero marks that no call has been made yet, so there is no interval to measure.
    if (last_call_ != 0) {
        const double ms = static_cast<double>(now - last_call_) * ms_per_tick_;
        sum_ += ms;
        sum_squares_ += ms * ms;
        minimum_ = std::min(minimum_, ms);
        maximum_ = std::max(maximum_, ms);
    }
    const uint32_t before = count_++;
    last_call_ = now;
    return before >= report_after_;
}

void interval_stats::report(double& mean, double& standard_deviation, double& minimum, double& maximum) {
    if (count_ == 0) {
        mean = standard_deviation = minimum = maximum = 0.0;
    } else {
        mean = sum_ / count_;
        // Intervals 10 and 20 over a count of 2: (500 - 30 * 15) / 2 = 25, deviation 5. Rounding
        // can push the difference just below zero, which sqrt would turn into NaN.
        standard_deviation = std::sqrt(std::max(0.0, (sum_squares_ - sum_ * mean) / count_));
        minimum = minimum_;
        maximum = maximum_;
    }
    reset();
}

void interval_stats::reset() {
    sum_squares_ = 0;
    sum_ = 0;
    minimum_ = std::numeric_limits<double>::max();
    maximum_ = 0;
    count_ = 0;
}
