#pragma once
// The lock an object holds while its callbacks run and while they are
// installed or removed, with the depth the holding thread has reached: a
// close made from inside the object's own callback sees depth 1.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qor_quic::details {

class callback_lock {
public:
    void lock() {
        mutex_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        ++depth_;
    }
    void unlock() {
        if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    // The depth the calling thread holds, 0 when it holds none.
    uint32_t depth_held() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() ? depth_ : 0;
    }

private:
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    uint32_t depth_ = 0;
};

}  // namespace qor_quic::details
