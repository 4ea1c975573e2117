#pragma once
// A named profiler: counts calls and logs "Profile" summaries of the
// intervals between them once per report period.
#include <cstdint>
#include <string>

#include "core/time/clocks.h"

class profiler {
public:
    profiler(std::string name, int64_t report_period_ms, tick_source& clock = system_ticks());
    void tick();

private:
    int64_t last_report_ = 0;
    int64_t last_call_ = 0;
    int64_t minimum_interval_ = INT64_MAX;
    int64_t maximum_interval_ = 0;
    int64_t report_period_;
    int32_t count_ = 0;
    std::string name_;
    tick_source* clock_;
};
