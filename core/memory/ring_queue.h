#pragma once
// A first-in first-out queue that keeps its slots. Taking an entry leaves its
// slot's object in place, so an entry that owns storage (a byte vector) hands
// it on to the entry pushed there next; once the ring has grown to the
// queue's working size, pushing and taking allocate nothing.
#include <cstddef>
#include <utility>
#include <vector>

namespace vyn::reference {

template <class T>
class ring_queue {
public:
    explicit ring_queue(std::size_t capacity = 8) : slots_(capacity ? capacity : 1) {}
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    // The slot of a new last entry, holding whatever the slot last held.
    T& push_slot() {
        if (count_ == slots_.size()) grow();
        T& slot = slots_[(head_ + count_) % slots_.size()];
        ++count_;
        return slot;
    }
    void push_back(T value) { push_slot() = std::move(value); }
    T& front() { return slots_[head_]; }
    const T& front() const { return slots_[head_]; }
    void pop_front() {
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }
    template <class F>
    void for_each(F f) const {
        for (std::size_t i = 0; i < count_; ++i) f(slots_[(head_ + i) % slots_.size()]);
    }
    void clear() { head_ = count_ = 0; }
    // Every slot, taken or free: to give each its storage up front.
    template <class F>
    void for_each_slot(F f) {
        for (T& slot : slots_) f(slot);
    }

private:
    // Every slot moves, the free ones too, so their storage is kept.
    void grow() {
        std::vector<T> bigger(slots_.size() * 2);
        for (std::size_t i = 0; i < slots_.size(); ++i) bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_.swap(bigger);
        head_ = 0;
    }
    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace vyn::reference
