#pragma once
// Holds each frame of a paced stream back until its due time. Not locked:
// the owner serialises calls.
#include <cstdint>

#include "core/time/clocks.h"

class frame_pacer {
public:
    // adjust shortens the paced second by that many thousandths (0: exact).
    explicit frame_pacer(double adjust = 0.0, tick_source& clock = system_ticks());

    double set_adjust(double adjust);
    double adjust() const { return adjust_; }

    // Paces one frame lasting a / b seconds (never counted as more than one
    // second). Sleeps while early; restarts the schedule when half a frame or
    // more late. With a tag, logs "Sleep", "Reset" or "Over" under it.
    // Returns true when the frame was early.
    bool tick(int64_t a, int64_t b, const char* tag = nullptr);

    // Time until the next due time in the given units, 0 when it has passed.
    int64_t time_until(int64_t units_per_second) const;

    // Books the next frame without sleeping: returns its start tick, or how
    // long to wait for it (0 when late).
    int64_t advance(int64_t a, int64_t b);
    int64_t advance_wait(int64_t a, int64_t b);

    int64_t ticks_per_paced_second() const { return ticks_per_paced_second_; }
    int64_t next_due() const { return next_due_; }

private:
    int64_t period(int64_t a, int64_t b) const;

    int64_t ticks_per_paced_second_ = 0;
    int64_t next_due_ = 0;
    double adjust_ = 0.0;
    tick_source* clock_;
};
