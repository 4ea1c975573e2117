#pragma once
// A bounded lock-free ring for many producers and many consumers. Every slot
// carries a sequence number that says whose turn it is: a producer may fill
// slot p % N when its sequence is p, a consumer may empty it when it is p + 1.
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

namespace vyn::transport {

template <class T, uint32_t N>
class sequenced_ring {
    static_assert(N > 0 && (N & (N - 1)) == 0, "ring size must be a power of two");

public:
    sequenced_ring() {
        for (uint32_t i = 0; i < N; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
    }
    sequenced_ring(const sequenced_ring&) = delete;
    sequenced_ring& operator=(const sequenced_ring&) = delete;

    // False when the ring is full.
    bool try_push(T value) {
        uint32_t pos = push_.load(std::memory_order_relaxed);
        for (;;) {
            slot& s = slots_[pos & (N - 1)];
            const uint32_t seq = s.sequence.load(std::memory_order_acquire);
            const int32_t diff = static_cast<int32_t>(seq - pos);
            if (diff == 0) {
                if (push_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    s.value = std::move(value);
                    s.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = push_.load(std::memory_order_relaxed);
            }
        }
    }

    // Claims the next position and waits (yielding) until its slot is free.
    // For callers that already hold a free-slot count from a semaphore.
    void push_wait(T value) {
        const uint32_t pos = push_.fetch_add(1, std::memory_order_relaxed);
        slot& s = slots_[pos & (N - 1)];
        while (s.sequence.load(std::memory_order_acquire) != pos) std::this_thread::yield();
        s.value = std::move(value);
        s.sequence.store(pos + 1, std::memory_order_release);
    }

    // False when the ring is empty.
    bool try_pop(T& out) {
        uint32_t pos = pop_.load(std::memory_order_relaxed);
        for (;;) {
            slot& s = slots_[pos & (N - 1)];
            const uint32_t seq = s.sequence.load(std::memory_order_acquire);
            const int32_t diff = static_cast<int32_t>(seq - (pos + 1));
            if (diff == 0) {
                if (pop_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    out = std::move(s.value);
                    s.value = T();
                    s.sequence.store(pos + N, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = pop_.load(std::memory_order_relaxed);
            }
        }
    }

    // Waits (yielding) until an item is there; for callers whose semaphore
    // said one was published or is being published.
    T pop_wait() {
        T out;
        while (!try_pop(out)) std::this_thread::yield();
        return out;
    }

private:
    struct slot {
        std::atomic<uint32_t> sequence;
        T value{};
    };
    std::array<slot, N> slots_;
    alignas(64) std::atomic<uint32_t> push_{0};
    alignas(64) std::atomic<uint32_t> pop_{0};
};

}  // namespace vyn::transport
