#pragma once
// The library's two clocks: ticks of the monotonic clock in nanoseconds for
// every timing helper, and UTC in 100-ns units for the timestamps it fills in.
// Timing helpers read time and sleep through a tick_source, so tests can
// drive them with a clock of their own.
#include <cstdint>

constexpr int64_t ticks_per_second() { return 1000000000; }

// Monotonic clock: seconds x 1,000,000,000 + nanoseconds.
int64_t now_ticks();

// UTC in 100-ns units since 1970: a wall-clock base read once at load plus the
// monotonic time elapsed since, so it never jumps when the wall clock is set.
int64_t time_now_100ns();

// The UTC clock's arithmetic, given its base and the steady reading taken with it.
class utc_clock {
public:
    utc_clock(int64_t wall_base_100ns, int64_t steady_base_ticks)
        : wall_base_(wall_base_100ns), steady_base_(steady_base_ticks) {}
    int64_t at(int64_t steady_ticks) const { return wall_base_ + (steady_ticks - steady_base_) / 100; }

private:
    int64_t wall_base_;
    int64_t steady_base_;
};

// Where the timing helpers get the time and how they sleep.
class tick_source {
public:
    virtual ~tick_source() = default;
    virtual int64_t now() = 0;
    virtual void sleep_ms(int64_t milliseconds) = 0;
    virtual void yield() = 0;
};

// The real clock: now_ticks, nanosleep and sched_yield.
tick_source& system_ticks();

// Below 0.5 ms yields once; otherwise sleeps the duration rounded to whole
// milliseconds (half rounds up). Negative durations return at once.
void precise_sleep(int64_t duration_ticks, tick_source& clock = system_ticks());
void precise_sleep_until(int64_t due_ticks, tick_source& clock = system_ticks());
