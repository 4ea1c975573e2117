/*
 * Logs call statistics from inside tick itself, with no timer: a summary appears on the first call
 * after the period has run out, so a stalled caller logs nothing. The report comes before the
 * current call is recorded, which puts that call and its interval into the next batch.
 */
#include "core/time/profiler.h"

#include <algorithm>

#include "core/diag/log_printf.h"

profiler::profiler(std::string name, int64_t report_period_ms, tick_source& clock)
    : report_period_(ticks_per_second() * report_period_ms / 1000), name_(std::move(name)), clock_(&clock) {}

void profiler::tick() {
    const int64_t now = clock_->now();
    if (now - last_report_ > report_period_) {
        // Nothing is counted yet on the first call, so this also prevents a division by zero.
        if (count_ >= 1) {
            const double ms_per_tick = 1000.0 / static_cast<double>(ticks_per_second());
            log_printf("Profile", "%s N=%d Avg=%1.1fms Min=%1.1fms Max=%1.1fms", name_.c_str(), count_,
                       static_cast<double>(now - last_report_) * ms_per_tick / count_,
                       static_cast<double>(minimum_interval_) * ms_per_tick,
                       static_cast<double>(maximum_interval_) * ms_per_tick);
        }
        last_report_ = now;
        count_ = 0;
        // Any real interval is smaller, so the next one recorded becomes the minimum.
        minimum_interval_ = INT64_MAX;
        maximum_interval_ = 0;
    }
    if (last_call_ != 0) {
        const int64_t interval = now - last_call_;
        minimum_interval_ = std::min(minimum_interval_, interval);
        maximum_interval_ = std::max(maximum_interval_, interval);
    }
    last_call_ = now;
    ++count_;
}
