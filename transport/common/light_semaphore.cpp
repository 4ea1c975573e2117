#include "transport/common/light_semaphore.h"

#include <algorithm>

namespace vyn::transport {

void light_semaphore::signal() {
    // A count below zero means someone sleeps (or is about to) on the system
    // semaphore and needs exactly one wake-up.
    if (count_.fetch_add(1, std::memory_order_release) < 0) sem_.post();
}

void light_semaphore::signal(int n) {
    if (n <= 0) return;
    const int before = count_.fetch_add(n, std::memory_order_release);
    for (int sleepers = before < 0 ? std::min(n, -before) : 0; sleepers > 0; --sleepers) sem_.post();
}

void light_semaphore::wait() {
    if (count_.fetch_sub(1, std::memory_order_acquire) > 0) return;
    sem_.wait();
}

bool light_semaphore::try_wait() {
    int c = count_.load(std::memory_order_relaxed);
    while (c > 0) {
        if (count_.compare_exchange_weak(c, c - 1, std::memory_order_acquire)) return true;
    }
    return false;
}

bool light_semaphore::wait_for(int64_t nanoseconds) {
    if (try_wait()) return true;
    if (count_.fetch_sub(1, std::memory_order_acquire) > 0) return true;
    for (;;) {
        auto r = sem_.timed_wait(nanoseconds);
        if (r == vyn::platform::semaphore::wait_result::acquired) return true;
        if (r == vyn::platform::semaphore::wait_result::interrupted) continue;
        // Timed out: withdraw our claim, unless a signal already counted us in,
        // in which case its post is on its way and must be consumed.
        int c = count_.load(std::memory_order_relaxed);
        while (c < 0) {
            if (count_.compare_exchange_weak(c, c + 1, std::memory_order_relaxed)) return false;
        }
        sem_.wait();
        return true;
    }
}

}  // namespace vyn::transport
