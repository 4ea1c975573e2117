/*
 * Creates and destroys queue entries in pool blocks and lays out their private copies of the typed
 * header and payload. An entry owns one reference to its message from make() to release(), and
 * size_copies() must succeed before anything is written through the copy pointers.
 */
#include "send/server/buffer_item.h"

#include <new>

#include "core/memory/process_pools.h"
#include "transport/udp/packetize.h"

namespace vyn::reference {

using Processing::VYN::Plugins::Lib::memory::queue_entry_pool;

buffer_item* buffer_item::make(stream_buffer* message) {
    void* block;
    try {
        block = queue_entry_pool().acquire(Processing::VYN::Plugins::Lib::memory::allocator_need(1, sizeof(buffer_item)), 8);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    auto* item = new (block) buffer_item();
    if (message) {
        message->add_ref();
        item->message = message;
    }
    return item;
}

void buffer_item::release() noexcept {
    // The block belongs to the pool, so the destructor is run by hand and `delete` must not be
    // used.
    this->~buffer_item();
    queue_entry_pool().release(this);
}

buffer_item::~buffer_item() {
    if (message) message->release();
}

bool buffer_item::size_copies(std::uint32_t typed, std::uint32_t payload) {
    // Summed in 64 bits because two 32-bit sizes can wrap. With 1024 inline bytes, 200 + 800 stays
    // inline and 200 + 900 goes to the heap.
    const std::uint64_t total = std::uint64_t(typed) + payload;
    std::uint8_t* base = inline_;
    if (total > inline_copy_bytes) {
        // A heap block that is already large enough is reused; a replacement does not carry the
        // old contents over.
        if (total > heap_capacity_) {
            heap_.reset(new (std::nothrow) std::uint8_t[total]);
            heap_capacity_ = heap_ ? std::uint32_t(total) : 0;
            if (!heap_) {
                typed_size_ = payload_size_ = 0;
                return false;
            }
        }
        base = heap_.get();
    }
    typed_ = base;
    payload_ = base + typed;
    typed_size_ = typed;
    payload_size_ = payload;
    return true;
}

wire_copies buffer_item::copies() const noexcept {
    wire_copies c;
    if (has_header_copy) c.header = header_copy;
    if (typed_size_ > 0) c.type_header = typed_;
    if (payload_size_ > 0) c.payload = payload_;
    return c;
}

std::uint64_t buffer_item::wire_size() const noexcept {
    // The header copy comes first because its sizes can differ from those of the shared message.
    if (has_header_copy) return wire_header_fields::read(header_copy).wire_size();
    return message ? message->header().wire_size() : 0;
}

}  // namespace vyn::reference
