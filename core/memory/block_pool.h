#pragma once
// A bounded lock-free cache of raw memory blocks. Media paths take their
// frames, messages and packets from pools so that the steady state makes no
// heap allocation; a released block goes back to the ring for the next
// request of a similar size.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Processing::VYN::Plugins::Lib::memory {

class block_pool {
public:
    static constexpr std::uint32_t ring_size = 256;

    block_pool();
    ~block_pool();
    block_pool(const block_pool&) = delete;
    block_pool& operator=(const block_pool&) = delete;

    // Payload of at least `needed` minus the header room, aligned to
    // `alignment` (8, 16 or 32). Reuses a queued block whose capacity lies in
    // [needed, 2 * needed]; misfits met on the way are deleted. Never null: a
    // failed heap allocation throws std::bad_alloc.
    void* acquire(std::size_t needed, std::size_t alignment = 8);

    // Gives a payload back. Null does nothing. Every 256th release deletes
    // its block, as does a release into a full ring.
    void release(void* payload) noexcept;

    // Deletes every queued block (an idle owner gives its memory back).
    void drain() noexcept;

    // Users that share the pool; when the last one leaves the queued blocks
    // are deleted.
    void add_user() noexcept;
    void remove_user() noexcept;

    // Number of releases ever made, modulo 2^32.
    std::uint32_t release_count() const noexcept { return releases_.load(); }
    // Blocks queued now (a snapshot; exact only while no other thread works).
    std::uint32_t queued() const noexcept;

    // Block layout helpers, shared by every user of a pool.
    static void* payload_of(void* block, std::size_t alignment) noexcept;
    static void* block_of(const void* payload) noexcept;
    static std::uint64_t capacity_of(const void* block) noexcept;

private:
    struct slot {
        std::atomic<std::uint32_t> sequence;
        void* block;
    };
    bool enqueue(void* block) noexcept;
    void* dequeue() noexcept;
    static void delete_block(void* block) noexcept;

    std::atomic<std::uint32_t> releases_{0};
    slot* slots_;
    void* slot_storage_;
    std::atomic<std::uint32_t> enqueue_pos_{0};
    std::atomic<std::uint32_t> dequeue_pos_{0};
    std::atomic<std::uint32_t> users_{0};
};

// Need for n objects of `object_size` bytes with 8-byte payload alignment.
constexpr std::size_t allocator_need(std::size_t n, std::size_t object_size) {
    std::size_t bytes = 8 + n * object_size;
    return (bytes < 4 ? 4 : bytes) + 19;
}

}  // namespace Processing::VYN::Plugins::Lib::memory
