#pragma once
// The process-wide pools of the transports: receive buffers, group records,
// packet records and wrappers are taken and given back at datagram rate from
// any thread without going to the heap in steady state.
#include <cstddef>
#include <new>
#include <utility>

#include "core/memory/block_pool.h"

namespace vyn::transport {

using Processing::VYN::Plugins::Lib::memory::block_pool;

namespace pools {
block_pool& udp_receive_buffers();  // VYN_multicast::receive::recv_packet_t, 16-aligned
block_pool& udp_groups();           // UDP packetizer group records
block_pool& udp_messages();         // shared UDP message objects
block_pool& mtcp_packets();         // multi-TCP packet records
block_pool& mtcp_messages();        // shared multi-TCP message objects
block_pool& mtcp_wraps();           // queued multi-TCP messages
block_pool& mtcp_receive_buffers(); // multi-TCP receive buffers
}  // namespace pools

// Block size of one record: room for the capacity field, the alignment and
// the back-pointer.
constexpr size_t record_need(size_t size, size_t alignment) { return size + alignment + 19; }

// Constructs a T in a block of the pool.
template <class T, class... Args>
T* make_record(block_pool& pool, Args&&... args) {
    constexpr size_t align = alignof(T) < 8 ? 8 : alignof(T);
    void* p = pool.acquire(record_need(sizeof(T), align), align);
    return new (p) T(std::forward<Args>(args)...);
}

template <class T>
void free_record(block_pool& pool, T* record) {
    if (!record) return;
    record->~T();
    pool.release(record);
}

// A pool user registration held for an object's life.
class pool_user {
public:
    explicit pool_user(block_pool& pool) : pool_(&pool) { pool_->add_user(); }
    ~pool_user() { pool_->remove_user(); }
    pool_user(const pool_user&) = delete;
    pool_user& operator=(const pool_user&) = delete;

private:
    block_pool* pool_;
};

}  // namespace vyn::transport
