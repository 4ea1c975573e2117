#pragma once
// A first-in first-out queue of at most N items held by value in the object
// itself, so that queuing never allocates.
#include <array>
#include <cstddef>

namespace vyn::reference::recv {

template <class T, std::size_t N>
class fixed_ring {
public:
    static constexpr std::size_t capacity() { return N; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == N; }
    T& front() { return items_[head_]; }
    // False when full (nothing changes).
    bool push_back(const T& item) {
        if (count_ == N) return false;
        items_[(head_ + count_) % N] = item;
        ++count_;
        return true;
    }
    T pop_front() {
        T item = items_[head_];
        head_ = (head_ + 1) % N;
        --count_;
        return item;
    }

private:
    std::array<T, N> items_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace vyn::reference::recv
