/*
 * Turns the bytes of a received message into a stream_buffer. The sizes announced in the wire
 * header are checked before anything is allocated, then a buffer is built for them and the type
 * header and payload are copied in. Payload memory comes from a pool chosen by message type, and a
 * refusal or failed allocation ends in a null result.
 */
#include "recv/receiver/received_message.h"

#include <cstring>
#include <new>

#include "core/memory/process_pools.h"

namespace vyn::reference::recv {

namespace memory = Processing::VYN::Plugins::Lib::memory;

std::uint32_t minimum_type_header(std::uint16_t type) {
    switch (type) {
        case message_video: return 48;
        case message_audio: return 24;
        case message_metadata: return 8;
        default: return 0;
    }
}

// Both ends are inclusive: a video message with a 47-byte type header is refused, one with 48
// passes. Types without a minimum may have none.
bool received_header_acceptable(const wire_header_fields& f) {
    return f.type_header_size >= minimum_type_header(f.type) &&
           f.type_header_size <= max_received_type_header && f.payload_size <= max_received_payload;
}

// The caller owns the result and must still fill in the type header and payload.
stream_buffer* make_received_message(const std::uint8_t* header, memory::block_pool& pool) {
    const auto f = wire_header_fields::read(header);
    if (!received_header_acceptable(f)) return nullptr;
    const std::uint32_t extra = f.type == message_video ? video_payload_padding : 0;
    void* block = nullptr;
    stream_buffer* m = nullptr;
    try {
        block = memory::message_pool().acquire(memory::allocator_need(1, sizeof(stream_buffer)), 8);
        // A typed header of 0 bytes stays empty: the constructor's default
        // size is for messages we build, not for what a peer announced.
        m = new (block) stream_buffer(f.type, f.version, f.type_header_size == 0 ? 1 : f.type_header_size,
                                      f.payload_size == 0 ? 1 : f.payload_size, extra, &pool,
                                      nullptr, 0, {});
    } catch (const std::bad_alloc&) {
        memory::message_pool().release(block);
        return nullptr;
    }
    m->wire_header()[0] = header[0];
    m->wire_header()[1] = header[1];
    // Writes back the announced size, since the constructor was given 1 in place of 0.
    store_le32(m->wire_header() + 4, f.type_header_size);
    if (m->type_header() == nullptr || m->payload_done()) {
        m->release();
        return nullptr;
    }
    if (f.payload_size != 0) {
        // Payload and padding are requested together so the tail can be zeroed; the second call
        // then names the payload alone.
        std::uint8_t* p = m->reserve(std::size_t(f.payload_size) + extra);
        if (p == nullptr) {
            m->release();
            return nullptr;
        }
        std::memset(p + f.payload_size, 0, extra);
        m->reserve(f.payload_size);
    } else {
        m->set_payload_size(0);
    }
    return m;
}

memory::block_pool& receive_payload_pool(std::uint16_t type) {
    // They live as long as the process.
    static memory::block_pool* pools[4] = {new memory::block_pool(), new memory::block_pool(),
                                           new memory::block_pool(), new memory::block_pool()};
    // Types 0 to 2 have a pool each, and all higher ones share the last.
    return *pools[type < 3 ? type : 3];
}

// On success used is the whole message's length, so the next one starts at bytes + used; on null
// it stays 0.
stream_buffer* parse_received_message(const std::uint8_t* bytes, std::size_t size, std::size_t& used) {
    used = 0;
    if (size < wire_header_bytes) return nullptr;
    const auto f = wire_header_fields::read(bytes);
    if (!received_header_acceptable(f) || f.wire_size() > size) return nullptr;
    stream_buffer* m = make_received_message(bytes, receive_payload_pool(f.type));
    if (m == nullptr) return nullptr;
    std::memcpy(m->type_header(), bytes + wire_header_bytes, f.type_header_size);
    if (f.payload_size != 0)
        std::memcpy(m->segment_data(0), bytes + wire_header_bytes + f.type_header_size, f.payload_size);
    used = std::size_t(f.wire_size());
    return m;
}

}  // namespace vyn::reference::recv
