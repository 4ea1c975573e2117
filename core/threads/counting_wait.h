#pragma once
// A count that a thread can wait on until it drops to zero.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class counting_wait {
public:
    explicit counting_wait(uint32_t initial = 0) : count_(initial) {}

    void add();
    // Wakes every waiter when the count reaches zero.
    void release();
    // Waits until the count is 0, at most timeout_ms (0: no limit) on the
    // monotonic clock; returns whether the count is 0.
    bool wait(int32_t timeout_ms);
    uint32_t count() const;

    // Releases once when it goes out of scope.
    class scoped_release {
    public:
        explicit scoped_release(counting_wait* wait) : wait_(wait) {}
        ~scoped_release() {
            if (wait_) wait_->release();
        }
        scoped_release(const scoped_release&) = delete;
        scoped_release& operator=(const scoped_release&) = delete;

    private:
        counting_wait* wait_;
    };

private:
    uint32_t count_;
    mutable std::mutex lock_;
    std::condition_variable signal_;
};
