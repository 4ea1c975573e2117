/*
 * Counts up and down under one mutex and lets threads block until the count is back at zero.
 */
#include "core/threads/counting_wait.h"

#include <chrono>

void counting_wait::add() {
    std::lock_guard hold(lock_);
    ++count_;
}

void counting_wait::release() {
    std::lock_guard hold(lock_);
    const uint32_t before = count_--;
    if (before == 1) signal_.notify_all();
}

bool counting_wait::wait(int32_t timeout_ms) {
    std::unique_lock hold(lock_);
    if (timeout_ms == 0) {
        signal_.wait(hold, [this] { return count_ == 0; });
        return true;
    }
    // The deadline is fixed once, so spurious wake-ups don't extend the wait; a negative
    // timeout_ms just reports the present state.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    return signal_.wait_until(hold, deadline, [this] { return count_ == 0; });
}

uint32_t counting_wait::count() const {
    std::lock_guard hold(lock_);
    return count_;
}
