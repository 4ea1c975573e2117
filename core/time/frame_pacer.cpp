#include "core/time/frame_pacer.h"

#include <algorithm>
#include <cmath>

#include "core/diag/log_printf.h"

frame_pacer::frame_pacer(double adjust, tick_source& clock) : clock_(&clock) { set_adjust(adjust); }

double frame_pacer::set_adjust(double adjust) {
    adjust_ = adjust;
    const int64_t micro = std::llround(1000000.0 - 1000.0 * adjust);
    ticks_per_paced_second_ = (ticks_per_second() * micro + 500000) / 1000000;
    return adjust_;
}

int64_t frame_pacer::period(int64_t a, int64_t b) const {
    if (b < 1) b = 1;
    return (ticks_per_paced_second_ * std::min(a, b) + b / 2) / b;
}

bool frame_pacer::tick(int64_t a, int64_t b, const char* tag) {
    const int64_t step = period(a, b);
    const int64_t now = clock_->now();
    const bool early = now < next_due_;
    if (early) {
        const int64_t wait_ms = (next_due_ - now) * 1000 / ticks_per_second();
        if (tag) log_printf(tag, "Sleep %d", static_cast<int>(wait_ms));
        if (wait_ms >= 1) clock_->sleep_ms(wait_ms);
    } else {
        const int64_t late_ms = ((now - next_due_) * 1000 + ticks_per_second() / 2) / ticks_per_second();
        if (now >= next_due_ + step / 2) {
            if (tag) log_printf(tag, "Reset %d", static_cast<int>(late_ms));
            next_due_ = now;
        } else if (tag) {
            log_printf(tag, "Over %d", static_cast<int>(late_ms));
        }
    }
    next_due_ += step;
    return early;
}

int64_t frame_pacer::time_until(int64_t units_per_second) const {
    const int64_t now = clock_->now();
    if (now >= next_due_) return 0;
    return ((next_due_ - now) * units_per_second + ticks_per_paced_second_ / 2) / ticks_per_paced_second_;
}

int64_t frame_pacer::advance(int64_t a, int64_t b) {
    const int64_t start = std::max(clock_->now(), next_due_);
    next_due_ = start + period(a, b);
    return start;
}

int64_t frame_pacer::advance_wait(int64_t a, int64_t b) {
    const int64_t now = clock_->now();
    const int64_t start = std::max(now, next_due_);
    next_due_ = start + period(a, b);
    return start - now;
}
