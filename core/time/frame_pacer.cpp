/*
 * Keeps a schedule of due times in next_due_, moved on by one frame period per call. tick sleeps
 * towards the due time, while the advance pair only books a slot and leaves the waiting to the
 * caller. Periods come from the paced second that set_adjust computes, so a new adjustment affects
 * later frames and not a due time already booked.
 */
#include "core/time/frame_pacer.h"

#include <algorithm>
#include <cmath>

#include "core/diag/log_printf.h"

namespace {

// v * num / den rounded as given, exact for any tick count: the clock's
// ticks times a unit factor pass 64 bits after about 106 days of uptime.
int64_t scale(int64_t v, int64_t num, int64_t den, int64_t bias = 0) {
    return int64_t((__int128(v) * num + bias) / den);
}

// Milliseconds for a log line, held to what it prints.
int log_ms(int64_t ms) { return int(std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX)); }

}  // namespace

frame_pacer::frame_pacer(double adjust, tick_source& clock) : clock_(&clock) { set_adjust(adjust); }

double frame_pacer::set_adjust(double adjust) {
    adjust_ = adjust;
    // Millionths of a second: an adjust of 1 gives 999,000 and so a paced second of 999,000,000
    // ticks.
    const int64_t micro = std::llround(1000000.0 - 1000.0 * adjust);
    ticks_per_paced_second_ = scale(ticks_per_second(), micro, 1000000, 500000);
    return adjust_;
}

int64_t frame_pacer::period(int64_t a, int64_t b) const {
    if (b < 1) b = 1;
    // 1/60 gives (1,000,000,000 + 30) / 60 = 16,666,667 ticks; b / 2 rounds to nearest.
    return scale(ticks_per_paced_second_, std::min(a, b), b, b / 2);
}

bool frame_pacer::tick(int64_t a, int64_t b, const char* tag) {
    const int64_t step = period(a, b);
    const int64_t now = clock_->now();
    const bool early = now < next_due_;
    if (early) {
        // Rounded down so the requested sleep does not pass the due time: 2.9 ms left asks for 2.
        const int64_t wait_ms = scale(next_due_ - now, 1000, ticks_per_second());
        if (tag) log_printf(tag, "Sleep %d", log_ms(wait_ms));
        if (wait_ms >= 1) clock_->sleep_ms(wait_ms);
    } else {
        const int64_t late_ms = scale(now - next_due_, 1000, ticks_per_second(), ticks_per_second() / 2);
        if (now >= next_due_ + step / 2) {
            if (tag) log_printf(tag, "Reset %d", log_ms(late_ms));
            next_due_ = now;
        } else if (tag) {
            log_printf(tag, "Over %d", log_ms(late_ms));
        }
    }
    // Stepping from the due time, not from now, lets later frames win back a small delay.
    next_due_ += step;
    return early;
}

int64_t frame_pacer::time_until(int64_t units_per_second) const {
    const int64_t now = clock_->now();
    if (now >= next_due_) return 0;
    return scale(next_due_ - now, units_per_second, ticks_per_paced_second_, ticks_per_paced_second_ / 2);
}

int64_t frame_pacer::advance(int64_t a, int64_t b) {
    // Unlike tick, any lateness restarts the schedule at now.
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
