/*
 * Keeps released memory blocks in a fixed ring that several threads can use without a lock.
 * acquire() takes blocks from the ring until one fits and otherwise allocates; release() finds the
 * block behind a payload and queues it again or deletes it. Each block starts with its capacity,
 * and the word just below the payload points back to the block. Blocks in use are not tracked, so
 * they must be released before the pool is destroyed.
 */
#include "core/memory/block_pool.h"

#include <new>
#include <thread>

#include "core/threads/spin_pause.h"

namespace Processing::VYN::Plugins::Lib::memory {

namespace {

inline void back_off() noexcept {
    std::atomic_thread_fence(std::memory_order_release);
    spin_pause();
}

}  // namespace

block_pool::block_pool() {
    // One allocation for the ring, rounded up to an 8-byte boundary.
    slot_storage_ = ::operator new(ring_size * sizeof(slot) + 7);
    auto addr = (reinterpret_cast<std::uintptr_t>(slot_storage_) + 7) & ~std::uintptr_t(7);
    slots_ = reinterpret_cast<slot*>(addr);
    for (std::uint32_t i = 0; i < ring_size; ++i) {
        new (&slots_[i]) slot;
        // A slot whose sequence equals a position is free for the enqueue at that position;
        // position + 1 means it is filled.
        slots_[i].sequence.store(i, std::memory_order_relaxed);
        slots_[i].block = nullptr;
    }
}

block_pool::~block_pool() {
    drain();
    for (std::uint32_t i = 0; i < ring_size; ++i) slots_[i].~slot();
    ::operator delete(slot_storage_);
}

void* block_pool::payload_of(void* block, std::size_t alignment) noexcept {
    // The alignment must be a power of two. With 32, a block at 0x1000 gets its payload at 0x1020,
    // and one at 0x1010 also at 0x1020, so the distance varies and the back pointer is needed.
    auto addr = reinterpret_cast<std::uintptr_t>(block);
    // Room below the payload for the capacity word and the back pointer.
    std::uintptr_t payload = (addr + 16 + alignment - 1) & ~std::uintptr_t(alignment - 1);
    reinterpret_cast<void**>(payload)[-1] = block;
    return reinterpret_cast<void*>(payload);
}

void* block_pool::block_of(const void* payload) noexcept {
    return reinterpret_cast<void* const*>(payload)[-1];
}

std::uint64_t block_pool::capacity_of(const void* block) noexcept {
    return *static_cast<const std::uint64_t*>(block);
}

void block_pool::delete_block(void* block) noexcept { ::operator delete(block); }

bool block_pool::enqueue(void* block) noexcept {
    std::uint32_t pos = enqueue_pos_.load(std::memory_order_acquire);
    for (;;) {
        slot& s = slots_[pos % ring_size];
        std::uint32_t seq = s.sequence.load(std::memory_order_acquire);
        // The signed difference stays right when the 32-bit positions wrap. In a full ring the
        // slot still has the sequence of the previous lap, for example 1 at position 256, which
        // gives -255.
        auto d = static_cast<std::int32_t>(seq - pos);
        if (d == 0) {
            if (enqueue_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                s.block = block;
                // The release store publishes s.block: a consumer that reads this sequence also
                // sees the pointer. Until then the claimed slot looks empty to it.
                s.sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
            // The failed exchange has already loaded the current position into pos.
            back_off();
        } else if (d < 0) {
            return false;
        } else {
            back_off();
            pos = enqueue_pos_.load(std::memory_order_acquire);
        }
    }
}

void* block_pool::dequeue() noexcept {
    std::uint32_t pos = dequeue_pos_.load(std::memory_order_acquire);
    for (;;) {
        slot& s = slots_[pos % ring_size];
        std::uint32_t seq = s.sequence.load(std::memory_order_acquire);
        auto d = static_cast<std::int32_t>(seq - (pos + 1));
        if (d == 0) {
            if (dequeue_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                void* block = s.block;
                // Frees the slot for the enqueue one lap later: position 3 leaves 259 behind.
                s.sequence.store(pos + ring_size, std::memory_order_release);
                return block;
            }
            back_off();
        } else if (d < 0) {
            return nullptr;
        } else {
            back_off();
            pos = dequeue_pos_.load(std::memory_order_acquire);
        }
    }
}

void* block_pool::acquire(std::size_t needed, std::size_t alignment) {
    void* block;
    while ((block = dequeue()) != nullptr) {
        std::uint64_t cap = capacity_of(block);
        // For a need of 1000, capacities from 1000 to 2000 pass, while 999 and 2001 are deleted.
        // The first test keeps the subtraction from wrapping, and no doubling can overflow.
        if (needed <= cap && cap - needed <= needed) break;  // need <= capacity <= 2 x need
        delete_block(block);
    }
    // The capacity recorded is the need itself, even when the header minimum made the block
    // larger.
    if (block == nullptr) {
        // The header words must fit even for a degenerate need.
        std::size_t bytes = needed < 16 + alignment ? 16 + alignment : needed;
        block = ::operator new(bytes);
        *static_cast<std::uint64_t*>(block) = needed;
    }
    return payload_of(block, alignment);
}

void block_pool::release(void* payload) noexcept {
    if (payload == nullptr) return;
    void* block = block_of(payload);
    // Releases 256, 512 and so on delete their block, so a pool in constant use slowly sheds
    // surplus memory.
    std::uint32_t n = releases_.fetch_add(1) + 1;
    if ((n & 0xFF) == 0 || !enqueue(block)) delete_block(block);
}

void block_pool::drain() noexcept {
    while (void* block = dequeue()) delete_block(block);
}

void block_pool::add_user() noexcept { users_.fetch_add(1); }

void block_pool::remove_user() noexcept {
    // fetch_sub returns the count before the decrement, so 1 means the last user has left.
    if (users_.fetch_sub(1) == 1) drain();
}

std::uint32_t block_pool::queued() const noexcept {
    // Unsigned subtraction survives the wrap: 3 minus 4294967294 gives 5.
    return enqueue_pos_.load() - dequeue_pos_.load();
}

}  // namespace Processing::VYN::Plugins::Lib::memory
