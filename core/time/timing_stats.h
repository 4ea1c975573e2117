#pragma once
// Arrival jitter and drift of a periodic event: each arrival is measured
// against the previous arrival plus one period.
#include <cstdint>

#include "core/time/clocks.h"

class timing_stats {
public:
    explicit timing_stats(int64_t report_period_ms, tick_source& clock = system_ticks());

    // One event of a stream whose period is a / b seconds; true when a report is due.
    bool tick(int64_t a, int64_t b);

    // Milliseconds: minus the lowest balance, the balance, the mean absolute
    // deviation (and the largest lateness and earliness). Both reset.
    void report(double& early_most_drift, double& drift, double& mean_deviation);
    void report_full(double& early_most_drift, double& drift, double& mean_deviation, double& largest_lateness,
                     double& largest_earliness);
    // Clears deviations, extremes, count and lowest balance; a negative balance becomes 0.
    void reset();

private:
    double ms_per_tick_;
    int64_t report_period_;
    int64_t last_report_ = 0;
    int64_t next_expected_ = 0;
    int64_t sum_deviation_ = 0;
    int64_t largest_lateness_ = 0;
    int64_t largest_earliness_ = 0;
    uint32_t count_ = 0;
    int64_t lowest_balance_ = 0;
    int64_t balance_ = 0;
    tick_source* clock_;
};
