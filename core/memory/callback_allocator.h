#pragma once
// The allocate/free callback pair of a frame allocator, swappable at any
// time: every buffer handed out is recorded with the free callback and
// opaque value that made it, and goes back through them whatever is
// installed later.
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace vyn::reference::recv {

template <class Frame>
class callback_allocator {
public:
    using allocate_fn = bool (*)(void* opaque, Frame* frame);
    using free_fn = void (*)(void* opaque, const Frame* frame);

    callback_allocator(allocate_fn default_allocate, free_fn default_free, void* default_opaque)
        : default_allocate_(default_allocate), default_free_(default_free), default_opaque_(default_opaque) {
        set_callbacks(nullptr, nullptr, nullptr);
    }
    callback_allocator(const callback_allocator&) = delete;
    callback_allocator& operator=(const callback_allocator&) = delete;

    // Both callbacks, or the defaults when either is null.
    void set_callbacks(void* opaque, allocate_fn allocate, free_fn free) {
        std::unique_lock<std::shared_mutex> hold(lock_);
        if (allocate != nullptr && free != nullptr) {
            allocate_ = allocate, free_ = free, opaque_ = opaque;
        } else {
            allocate_ = default_allocate_, free_ = default_free_, opaque_ = default_opaque_;
        }
    }

    // True for any non-null frame; success shows as a non-null data pointer.
    bool allocate(Frame* frame) {
        if (frame == nullptr) return false;
        std::shared_lock<std::shared_mutex> hold(lock_);
        if (allocate_(opaque_, frame) && frame->data != nullptr) {
            // Allocations share the lock, so the list has a mutex of its own.
            std::lock_guard<std::mutex> list(records_lock_);
            if (records_.size() == records_.capacity()) records_.reserve(records_.size() * 2 + 4);
            records_.push_back({frame->data, opaque_, free_});
        }
        return true;
    }

    // False when the frame's data was not handed out here (nothing freed).
    bool free(const Frame* frame) {
        if (frame == nullptr || frame->data == nullptr) return false;
        std::unique_lock<std::shared_mutex> hold(lock_);
        record r{};
        {
            std::lock_guard<std::mutex> list(records_lock_);
            std::size_t i = 0;
            while (i < records_.size() && records_[i].data != frame->data) ++i;
            if (i == records_.size()) return false;
            r = records_[i];
            records_[i] = records_.back();
            records_.pop_back();
        }
        r.free(r.opaque, frame);
        return true;
    }

    // Frees every outstanding buffer through its own callback, with the
    // frame record `view(data)` makes.
    template <class View>
    void free_all(View view) {
        std::unique_lock<std::shared_mutex> hold(lock_);
        std::lock_guard<std::mutex> list(records_lock_);
        for (const record& r : records_) {
            Frame f = view(r.data);
            r.free(r.opaque, &f);
        }
        records_.clear();
    }

    std::size_t outstanding() const {
        std::lock_guard<std::mutex> list(records_lock_);
        return records_.size();
    }

private:
    struct record {
        void* data;
        void* opaque;
        free_fn free;
    };

    const allocate_fn default_allocate_;
    const free_fn default_free_;
    void* const default_opaque_;
    mutable std::shared_mutex lock_;
    allocate_fn allocate_ = nullptr;
    free_fn free_ = nullptr;
    void* opaque_ = nullptr;
    mutable std::mutex records_lock_;
    std::vector<record> records_;
};

}  // namespace vyn::reference::recv
