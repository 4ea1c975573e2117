#pragma once
// Standard allocator over a block pool, for shared objects and containers
// whose storage should come back to a pool instead of the heap. The allocator
// that creates a pool owns it; its copies (including rebound ones) only refer
// to it, and the owner must outlive every object made through them.
#include <cstddef>
#include <new>

#include "core/memory/block_pool.h"

namespace Processing::VYN::Plugins::Lib::memory {

template <class T>
class allocator {
public:
    using value_type = T;

    // Creates and owns a pool of its own.
    allocator() : owned_(new block_pool), pool_(owned_) {}
    // Draws on a pool that someone else owns.
    explicit allocator(block_pool& pool) noexcept : owned_(nullptr), pool_(&pool) {}
    allocator(const allocator& other) noexcept : owned_(nullptr), pool_(other.pool_) {}
    template <class U>
    allocator(const allocator<U>& other) noexcept : owned_(nullptr), pool_(other.pool()) {}
    allocator& operator=(const allocator&) = delete;
    ~allocator() { delete owned_; }

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= 8, "pooled payloads are 8-byte aligned");
        if (n > (std::size_t(-1) - 64) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(pool_->acquire(allocator_need(n, sizeof(T)), 8));
    }
    void deallocate(T* p, std::size_t) noexcept { pool_->release(p); }

    block_pool* pool() const noexcept { return pool_; }

    template <class U>
    bool operator==(const allocator<U>& other) const noexcept { return pool_ == other.pool(); }

private:
    block_pool* owned_;
    block_pool* pool_;
};

}  // namespace Processing::VYN::Plugins::Lib::memory
