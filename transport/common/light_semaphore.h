#pragma once
// A counting semaphore that stays in user space while it does not have to
// block: an atomic count in front of a system semaphore, which is only
// touched when a waiter sleeps or must be woken.
#include <atomic>
#include <cstdint>

#include "platform/semaphore/semaphore.h"

namespace vyn::transport {

class light_semaphore {
public:
    explicit light_semaphore(int initial = 0) : count_(initial) {}
    light_semaphore(const light_semaphore&) = delete;
    light_semaphore& operator=(const light_semaphore&) = delete;

    void signal();
    // `n` units at once: one atomic step, and only as many wake-ups as there
    // are sleepers.
    void signal(int n);
    void wait();
    bool try_wait();
    // Waits at most `nanoseconds`; false when no unit came in time.
    bool wait_for(int64_t nanoseconds);

private:
    std::atomic<int> count_;
    vyn::platform::semaphore sem_{0};
};

}  // namespace vyn::transport
