#pragma once
// Mean and spread of the intervals between calls, reported every n calls.
#include <cstdint>
#include <limits>

#include "core/time/clocks.h"

class interval_stats {
public:
    explicit interval_stats(uint32_t report_after, tick_source& clock = system_ticks());

    // Records the interval since the previous call; true once the calls
    // counted before this one reached the report count.
    bool sample();
    // Milliseconds; then clears everything but the last call time.
    void report(double& mean, double& standard_deviation, double& minimum, double& maximum);
    void reset();

private:
    uint32_t report_after_;
    int64_t last_call_ = 0;
    double ms_per_tick_;
    double sum_squares_ = 0;
    double sum_ = 0;
    double minimum_ = std::numeric_limits<double>::max();
    double maximum_ = 0;
    uint32_t count_ = 0;
    tick_source* clock_;
};
