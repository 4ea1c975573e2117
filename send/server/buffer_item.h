#pragma once
// One entry of a connection's send queue: a shared message, this receiver's
// own copies of the headers (lowered and scrambled) and of a metadata
// payload, and what its transport needs. Entries live in blocks of the
// process-wide entry pool; the copies live in the same block when they fit,
// so a steady stream of similar messages allocates nothing.
#include <cstdint>
#include <memory>

#include "core/messages/stream_buffer.h"

namespace VYN_multicast::send_details {
struct send_message_t;
}

namespace vyn::reference {

enum item_transport : std::int32_t { transport_udp = 0, transport_mtcp = 1, transport_quic = 2, transport_tcp = 3 };

class buffer_item {
public:
    // Inline room for the typed-header and payload copies.
    static constexpr std::uint32_t inline_copy_bytes = 1024;

    // An entry holding one new reference to `message` (which may be null for
    // a stop entry). Null when memory runs out.
    static buffer_item* make(stream_buffer* message);
    // Releases the message reference, the shared parts and the block.
    void release() noexcept;

    stream_buffer* message = nullptr;
    std::int32_t stream = 2;  // 1 full, 0 proxy, 2 audio and metadata
    std::int64_t quality_timestamp = 0;
    bool prepared = false;
    std::int32_t transport = transport_tcp;
    std::shared_ptr<const VYN_multicast::send_details::send_message_t> udp_packets;
    std::shared_ptr<void> quic_message;  // a QUIC framed message, for transport 2

    bool has_header_copy = false;
    std::uint8_t header_copy[12] = {};
    // Sizes the copies to `typed` and `payload` bytes; false when memory runs out.
    bool size_copies(std::uint32_t typed, std::uint32_t payload);
    std::uint8_t* typed_copy() noexcept { return typed_; }
    std::uint32_t typed_copy_size() const noexcept { return typed_size_; }
    std::uint8_t* payload_copy() noexcept { return payload_; }
    std::uint32_t payload_copy_size() const noexcept { return payload_size_; }
    // The copies in the form the message helpers take.
    wire_copies copies() const noexcept;
    // 12 + typed-header size + payload size of the form that is sent.
    std::uint64_t wire_size() const noexcept;

private:
    buffer_item() = default;
    ~buffer_item();
    std::uint8_t* typed_ = nullptr;
    std::uint8_t* payload_ = nullptr;
    std::uint32_t typed_size_ = 0;
    std::uint32_t payload_size_ = 0;
    std::unique_ptr<std::uint8_t[]> heap_;  // copies that do not fit inline
    std::uint32_t heap_capacity_ = 0;
    alignas(8) std::uint8_t inline_[inline_copy_bytes];
};

}  // namespace vyn::reference
