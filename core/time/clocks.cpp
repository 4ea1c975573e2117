/*
 * Builds one nanosecond count from the monotonic clock and derives the rest from it. A wall-clock
 * reading is paired with a tick reading as the program loads, and UTC is later worked out from
 * that pair and the current ticks. The sleep helpers reduce a duration or due time to a single
 * yield or sleep_ms call.
 */
#include "core/time/clocks.h"

#include <sched.h>
#include <sys/time.h>

#include <cerrno>
#include <ctime>

int64_t now_ticks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * ticks_per_second() + ts.tv_nsec;
}

namespace {

utc_clock time_base_init() {
    timeval wall{};
    gettimeofday(&wall, nullptr);
    const int64_t steady = now_ticks();
    return utc_clock(static_cast<int64_t>(wall.tv_sec) * 10000000 + static_cast<int64_t>(wall.tv_usec) * 10, steady);
}

const utc_clock utc_base = time_base_init();

class system_tick_source final : public tick_source {
public:
    int64_t now() override { return now_ticks(); }
    void sleep_ms(int64_t milliseconds) override {
        if (milliseconds <= 0) return;
        timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
        // nanosleep writes the unslept time back into left, so a signal resumes the remainder
        // instead of restarting the whole sleep.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    void yield() override { sched_yield(); }
};

}  // namespace

int64_t time_now_100ns() { return utc_base.at(now_ticks()); }

tick_source& system_ticks() {
    static system_tick_source& source = *new system_tick_source;  // never destroyed: threads left running at exit still use it
    return source;
}

void precise_sleep(int64_t duration_ticks, tick_source& clock) {
    if (duration_ticks < 0) return;
    if (duration_ticks < 500000) {
        clock.yield();
        return;
    }
    // 1,499,999 ticks sleep 1 ms; 1,500,000 sleep 2.
    clock.sleep_ms((duration_ticks + 500000) / 1000000);
}

void precise_sleep_until(int64_t due_ticks, tick_source& clock) { precise_sleep(due_ticks - clock.now(), clock); }
