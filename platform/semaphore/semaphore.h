#pragma once
// A counting semaphore over a POSIX semaphore. Timed waits run on the
// monotonic clock, so setting the wall clock never shortens or stretches them.
#include <semaphore.h>

#include <cstdint>

namespace vyn::platform {

class semaphore {
public:
    enum class wait_result { acquired, timed_out, interrupted };

    explicit semaphore(unsigned initial = 0);
    ~semaphore();
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;

    // One unit more; wakes one waiter.
    void post();
    // Blocks until a unit is available; interruptions by signals are retried.
    void wait();
    // Takes a unit when one is available without blocking.
    bool try_wait();
    // Waits at most `nanoseconds` (0 or less is a try). A signal that interrupts
    // the wait is reported as such, apart from a timeout.
    wait_result timed_wait(int64_t nanoseconds);
    // The current count (never negative on Linux).
    int value() const;

private:
    mutable sem_t sem_;
};

}  // namespace vyn::platform
