#pragma once
// A connection's send queue: a ring of entry pointers that keeps its storage,
// so queuing and taking entries allocates nothing once it has grown to the
// queue's working size.
#include <cstddef>
#include <vector>

namespace vyn::reference {
class buffer_item;
}

namespace vyn::reference::send {

class item_queue {
public:
    item_queue() : slots_(32) {}
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    void push_back(buffer_item* item) {
        if (count_ == slots_.size()) grow();
        slots_[(head_ + count_) % slots_.size()] = item;
        ++count_;
    }
    buffer_item* pop_front() {
        buffer_item* item = slots_[head_];
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return item;
    }
    template <class F>
    void for_each(F f) const {
        for (std::size_t i = 0; i < count_; ++i) f(slots_[(head_ + i) % slots_.size()]);
    }
    void clear() { head_ = count_ = 0; }

private:
    void grow() {
        std::vector<buffer_item*> bigger(slots_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = slots_[(head_ + i) % slots_.size()];
        slots_.swap(bigger);
        head_ = 0;
    }
    std::vector<buffer_item*> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace vyn::reference::send
