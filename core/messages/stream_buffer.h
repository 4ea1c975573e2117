#pragma once
// One stream message in memory: the 12-byte wire header kept in wire layout
// (so a gather list can point at it), the typed header, and the payload as a
// pooled block, a growable buffer or a list of pieces of someone else's
// memory. Reference counted; the object itself lives in a block of the
// process-wide message pool.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/memory/block_pool.h"
#include "core/messages/wire_header.h"

namespace vyn::reference {

using Processing::VYN::Plugins::Lib::memory::block_pool;

// Indices of the seven flag bytes. 1 to 6 are set by the sender's builders;
// app_metadata marks messages that carry the application's own metadata (the
// server writes 0 there for its control messages).
enum stream_flag : unsigned {
    app_metadata = 0,
    compressed = 1,       // application-compressed media passed through
    keyframe = 2,         // decodable on its own (1 at construction)
    hdr = 3,              // HLG or PQ transfer
    uses_skip_block = 4,  // new-form codec header
    uses_short_dc = 5,    // new-form codec header with non-zero mode bits
    high_bit_fourcc = 6,  // all four FourCC bytes have their top bit set
    flag_count = 7,
};

struct payload_piece {
    const std::uint8_t* data;
    std::uint32_t size;
};

struct gather_piece {
    const void* data;
    std::size_t size;
};

// Per-receiver copies that a send-queue entry may hold; a null pointer means
// "use the message's own". The typed-header and payload lengths come from the
// header that is used.
struct wire_copies {
    const std::uint8_t* header = nullptr;       // 12 bytes
    const std::uint8_t* type_header = nullptr;
    const std::uint8_t* payload = nullptr;
};

struct frame_duration {
    std::uint32_t numerator;    // duration units
    std::uint32_t denominator;  // units per second
};

class stream_buffer {
public:
    // Largest sizes a received header may announce; larger ones are refused
    // before anything is allocated.
    static constexpr std::uint32_t max_type_header_size = 1u << 20;
    static constexpr std::uint32_t max_payload_size = 256u << 20;
    static constexpr std::uint32_t max_extra = 1u << 16;
    // Typed headers up to this size are kept inside the object.
    static constexpr std::uint32_t inline_type_header = 128;

    // The main constructor; `type_header_size` 0 and `version` 0 take the
    // defaults of the known types. Builders use the make functions.
    stream_buffer(std::uint16_t type, std::uint16_t version, std::uint32_t type_header_size,
                  std::uint32_t payload_size, std::uint32_t extra, block_pool* pool,
                  const payload_piece* pieces, std::size_t piece_count,
                  std::shared_ptr<const void> owner);
    stream_buffer(const stream_buffer&) = delete;
    stream_buffer& operator=(const stream_buffer&) = delete;

    // Each returns a message with one reference, or null when memory runs out
    // (the message block then goes back to its pool).
    static stream_buffer* make(std::uint16_t type, std::uint16_t version,
                               std::uint32_t type_header_size, std::uint32_t payload_size,
                               std::uint32_t extra);
    static stream_buffer* make_pooled(std::uint16_t type, std::uint16_t version,
                                      std::uint32_t type_header_size, std::uint32_t payload_size,
                                      block_pool& pool);
    static stream_buffer* make_scatter(std::uint16_t type, std::uint16_t version,
                                       std::uint32_t type_header_size,
                                       const payload_piece* pieces, std::size_t piece_count,
                                       std::shared_ptr<const void> owner = {});
    // A message for a header read from a peer: growable payload with room for
    // payload size + extra. Null when the header announces more than the
    // limits above (nothing is allocated then) or memory runs out.
    static stream_buffer* from_header(const std::uint8_t* header, std::uint32_t extra = 0);

    void add_ref() noexcept { refs_.fetch_add(1); }
    // Drops one reference; the last one destroys the message and gives its
    // payload block and its own block back to their pools.
    void release() noexcept;
    std::uint32_t ref_count() const noexcept { return refs_.load(); }

    // Payload pieces: 1 for pooled and growable payloads, the piece count for
    // scatter payloads (1 when there are none). Pieces of a scatter payload
    // belong to the owner and must not be written.
    std::size_t segment_count() const noexcept;
    std::uint8_t* segment_data(std::size_t i) const noexcept;
    std::size_t segment_size(std::size_t i) const noexcept;

    // Own payloads only (false / null for scatter payloads). A pooled payload
    // never grows: writes past its capacity plus extra are refused.
    bool append(const void* bytes, std::size_t n);
    std::uint8_t* extend(std::size_t n);
    // n = 0: null, nothing changes; else the payload is exactly n bytes.
    std::uint8_t* reserve(std::size_t n);
    // As reserve, but 0 empties the payload.
    std::uint8_t* set_payload_size(std::size_t n);

    std::uint8_t* wire_header() noexcept { return wire_; }
    const std::uint8_t* wire_header() const noexcept { return wire_; }
    static constexpr std::size_t wire_header_size() noexcept { return wire_header_bytes; }
    wire_header_fields header() const noexcept { return wire_header_fields::read(wire_); }
    std::uint16_t type() const noexcept { return load_le16(wire_ + 2); }
    std::uint16_t version() const noexcept { return load_le16(wire_); }
    std::uint32_t payload_size() const noexcept { return load_le32(wire_ + 8); }

    std::uint8_t* type_header() noexcept { return type_header_; }
    const std::uint8_t* type_header() const noexcept { return type_header_; }
    std::uint32_t type_header_size() const noexcept { return type_header_size_; }

    // flag()[i] or flag(i): the byte of stream_flag i.
    std::uint8_t* flag(unsigned i = 0) noexcept { return flags_ + i; }
    const std::uint8_t* flag(unsigned i = 0) const noexcept { return flags_ + i; }
    frame_duration* time_field() noexcept { return &duration_; }
    const frame_duration* time_field() const noexcept { return &duration_; }
    std::shared_ptr<const void>& keep_alive(unsigned i) noexcept { return keep_alive_[i & 1]; }

    // True when storage the message was asked to have could not be made (the
    // receiving thread then ends the connection instead of reading into it).
    bool payload_done() const noexcept;
    // The opposite of payload_done.
    bool has_storage() const noexcept { return !payload_done(); }

    // 12 + typed-header size + payload size from the header in use.
    std::uint64_t wire_size(const wire_copies& copies = {}) const noexcept;
    // The pieces as sent, appended to `out` after clearing it: header, typed
    // header, then the payload copy or the payload pieces up to the first
    // empty one.
    void gather(const wire_copies& copies, std::vector<gather_piece>& out) const;

    // Default typed-header size of a known type and version (0 for others).
    static std::uint32_t default_type_header_size(std::uint16_t type, std::uint16_t version);

private:
    enum class storage : std::uint8_t { pooled, growable, scatter };
    ~stream_buffer();
    static void* acquire_block();
    bool ensure_capacity(std::uint64_t n);
    void set_wire_payload(std::uint64_t n) noexcept;

    std::uint8_t flags_[flag_count] = {};
    std::uint8_t wire_[wire_header_bytes] = {};
    storage storage_ = storage::scatter;
    bool type_header_failed_ = false;
    bool payload_failed_ = false;
    std::uint32_t type_header_size_ = 0;
    std::uint8_t* type_header_ = nullptr;
    std::unique_ptr<std::uint8_t[]> type_header_heap_;
    std::uint8_t* data_ = nullptr;  // growable payload
    std::uint64_t size_ = 0;
    std::uint64_t capacity_ = 0;
    block_pool* pool_ = nullptr;
    std::uint8_t* pooled_ = nullptr;
    std::uint64_t pooled_size_ = 0;
    std::uint64_t pooled_capacity_ = 0;
    std::uint64_t pooled_limit_ = 0;  // capacity plus extra
    std::shared_ptr<const void> owner_;
    // Scatter pieces: up to inline_pieces inside the object, so that a
    // zero-copy message costs no heap allocation; more on the heap.
    static constexpr std::size_t inline_pieces = 4;
    payload_piece inline_pieces_[inline_pieces] = {};
    std::unique_ptr<payload_piece[]> heap_pieces_;
    const payload_piece* pieces_ = nullptr;
    std::size_t piece_count_ = 0;
    std::uint32_t pieces_total_ = 0;
    frame_duration duration_{1, 0};
    std::shared_ptr<const void> keep_alive_[2];
    std::atomic<std::uint32_t> refs_{1};
    alignas(8) std::uint8_t inline_header_[inline_type_header];
};

// Need of a pooled payload block.
constexpr std::size_t pooled_payload_need(std::uint64_t payload, std::uint64_t extra) {
    std::uint64_t bytes = payload + extra + 8;
    return static_cast<std::size_t>((bytes < 4 ? 4 : bytes) + 19);
}

}  // namespace vyn::reference
