/*
 * Builds reference-counted stream messages and keeps the length in their wire header in step with
 * the payload. The make functions and from_header share one build helper, which constructs the
 * message in a pool block and turns bad_alloc into null; release undoes this when the last
 * reference goes. The storage kind decides what a payload allows: pooled and growable ones are
 * written through extend, append and set_payload_size, while scatter pieces are only read. For
 * sending, gather lists header, typed header and payload without copying them.
 */
#include "core/messages/stream_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/memory/process_pools.h"

namespace vyn::reference {

namespace memory = Processing::VYN::Plugins::Lib::memory;

std::uint32_t stream_buffer::default_type_header_size(std::uint16_t type, std::uint16_t version) {
    switch (type) {
        case message_video: return version < 3 ? 48 : 57;
        case message_audio: return version < 2 ? 24 : 33;
        case message_metadata: return 8;
        default: return 0;
    }
}

stream_buffer::stream_buffer(std::uint16_t type, std::uint16_t version,
                             std::uint32_t type_header_size, std::uint32_t payload_size,
                             std::uint32_t extra, block_pool* pool, const payload_piece* pieces,
                             std::size_t piece_count, std::shared_ptr<const void> owner)
    : pool_(pool), owner_(std::move(owner)) {
    flags_[keyframe] = 1;

    // A payload size of 0 selects scatter storage even when a pool or extra is given; without
    // pieces such a message has no payload, and extend refuses it.
    if (payload_size == 0) {
        storage_ = storage::scatter;
        if (piece_count != 0) {
            payload_piece* list = inline_pieces_;
            if (piece_count > inline_pieces) {
                heap_pieces_.reset(new payload_piece[piece_count]);  // out of memory reaches the builder
                list = heap_pieces_.get();
            }
            // Only the descriptors are copied; the bytes stay in the caller's memory, which owner_
            // can keep alive until the message is destroyed.
            std::copy(pieces, pieces + piece_count, list);
            pieces_ = list;
            piece_count_ = piece_count;
            for (std::size_t i = 0; i < piece_count; ++i) pieces_total_ += pieces[i].size;
        }
    } else if (pool_ != nullptr) {
        storage_ = storage::pooled;
        pooled_capacity_ = payload_size;
        pooled_limit_ = std::uint64_t(payload_size) + extra;
        // Out of memory here reaches the builder.
        pooled_ = static_cast<std::uint8_t*>(pool_->acquire(pooled_payload_need(payload_size, extra), 8));
    } else {
        storage_ = storage::growable;
        std::uint64_t want = std::uint64_t(payload_size) + extra;
        // Unlike the pooled case, a failure here is recorded instead of thrown: the builder still
        // returns a message, and payload_done() tells that it has no buffer.
        data_ = new (std::nothrow) std::uint8_t[want];
        if (data_ != nullptr) capacity_ = want;
        else payload_failed_ = true;
    }

    // Known types get 7 for video, 5 for audio and 3 for metadata; other types keep 0.
    if (version == 0 && type <= message_metadata) version = static_cast<std::uint16_t>(7 - 2 * type);
    // The mask drops bit 15, so a scrambled video version 0x8002 counts as 2 and gets 48 bytes,
    // not 57.
    if (type_header_size == 0) type_header_size = default_type_header_size(type, version & message_header_version);
    // pieces_total_ is non-zero only for scatter payloads; pooled and growable messages start with
    // a payload length of 0, which set_wire_payload updates as they are filled.
    wire_header_fields{version, type, type_header_size, pieces_total_}.write(wire_);

    if (type_header_size <= inline_type_header) {
        type_header_ = inline_header_;
    } else {
        type_header_heap_.reset(new (std::nothrow) std::uint8_t[type_header_size]);
        type_header_ = type_header_heap_.get();
    }
    // Neither the inline array nor the heap one is initialised, so the typed header is cleared
    // here.
    if (type_header_ != nullptr) {
        std::memset(type_header_, 0, type_header_size);
        type_header_size_ = type_header_size;
    } else {
        type_header_failed_ = true;
    }
}

stream_buffer::~stream_buffer() {
    if (pool_ != nullptr) pool_->release(pooled_);
    delete[] data_;
}

void* stream_buffer::acquire_block() {
    return memory::message_pool().acquire(memory::allocator_need(1, sizeof(stream_buffer)), 8);
}

namespace {
// Builds a message in a block of the message pool; null when memory runs out.
template <class... Args>
stream_buffer* build(void* (*acquire)(), Args&&... args) {
    // Declared outside the try so that the handler can give the block back when the constructor
    // throws, for example because the pooled payload could not be acquired.
    void* block = nullptr;
    try {
        block = acquire();
        return new (block) stream_buffer(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        memory::message_pool().release(block);
        return nullptr;
    }
}
}  // namespace

stream_buffer* stream_buffer::make(std::uint16_t type, std::uint16_t version,
                                   std::uint32_t type_header_size, std::uint32_t payload_size,
                                   std::uint32_t extra) {
    return build(&acquire_block, type, version, type_header_size, payload_size, extra, nullptr,
                 nullptr, std::size_t(0), std::shared_ptr<const void>());
}

stream_buffer* stream_buffer::make_pooled(std::uint16_t type, std::uint16_t version,
                                          std::uint32_t type_header_size,
                                          std::uint32_t payload_size, block_pool& pool) {
    return build(&acquire_block, type, version, type_header_size, payload_size, std::uint32_t(0),
                 &pool, nullptr, std::size_t(0), std::shared_ptr<const void>());
}

stream_buffer* stream_buffer::make_scatter(std::uint16_t type, std::uint16_t version,
                                           std::uint32_t type_header_size,
                                           const payload_piece* pieces, std::size_t piece_count,
                                           std::shared_ptr<const void> owner) {
    return build(&acquire_block, type, version, type_header_size, std::uint32_t(0), std::uint32_t(0),
                 nullptr, pieces, piece_count, std::move(owner));
}

stream_buffer* stream_buffer::from_header(const std::uint8_t* header, std::uint32_t extra) {
    auto f = wire_header_fields::read(header);
    // Sized from the peer's numbers only after they pass the limits.
    if (f.type_header_size > max_type_header_size || f.payload_size > max_payload_size ||
        extra > max_extra)
        return nullptr;
    // The constructor reads 0 as a request for the type's default size, so 1 byte is asked for and
    // taken back below.
    std::uint32_t ths = f.type_header_size != 0 ? f.type_header_size : 1;
    // With payload size 0 the message starts as an empty scatter one and is switched to growable
    // below. Its wire header announces 0 payload bytes until the payload size is set.
    stream_buffer* m = build(&acquire_block, f.type, f.version, ths, std::uint32_t(0),
                             std::uint32_t(0), nullptr, nullptr, std::size_t(0),
                             std::shared_ptr<const void>());
    if (m == nullptr) return nullptr;
    if (f.type_header_size == 0) {
        // The peer sent no typed header: keep none rather than a default.
        m->type_header_size_ = 0;
        store_le32(m->wire_ + 4, 0);
    }
    // A received payload is always an own growable buffer.
    m->storage_ = storage::growable;
    // For an announced 1000 bytes and extra 16 the capacity is 1016 while size_ stays 0. A total
    // of 0 leaves data_ null without counting as a failure.
    std::uint64_t want = std::uint64_t(f.payload_size) + extra;
    if (want != 0) {
        m->data_ = new (std::nothrow) std::uint8_t[want];
        if (m->data_ != nullptr) m->capacity_ = want;
        else m->payload_failed_ = true;
    }
    return m;
}

void stream_buffer::release() noexcept {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (refs_.fetch_sub(1) == 1) {
        this->~stream_buffer();
        memory::message_pool().release(this);
    }
}

std::size_t stream_buffer::segment_count() const noexcept {
    if (storage_ == storage::scatter) return piece_count_ == 0 ? 1 : piece_count_;
    return 1;
}

std::uint8_t* stream_buffer::segment_data(std::size_t i) const noexcept {
    switch (storage_) {
        case storage::pooled: return i == 0 ? pooled_ : nullptr;
        case storage::growable: return i == 0 ? data_ : nullptr;
        case storage::scatter:
            return i < piece_count_ ? const_cast<std::uint8_t*>(pieces_[i].data) : nullptr;
    }
    return nullptr;
}

std::size_t stream_buffer::segment_size(std::size_t i) const noexcept {
    switch (storage_) {
        case storage::pooled: return i == 0 ? pooled_size_ : 0;
        case storage::growable: return i == 0 ? size_ : 0;
        case storage::scatter: return i < piece_count_ ? pieces_[i].size : 0;
    }
    return 0;
}

void stream_buffer::set_wire_payload(std::uint64_t n) noexcept {
    store_le32(wire_ + 8, static_cast<std::uint32_t>(n));
}

bool stream_buffer::ensure_capacity(std::uint64_t n) {
    // Growth is to exactly n with no slack, so appending beyond the capacity in small steps copies
    // the payload each time. It moves the buffer, so pointers handed out earlier become invalid;
    // on failure the old buffer and size stay as they were.
    if (n <= capacity_) return true;
    if (n > max_payload_size + std::uint64_t(max_extra) * 2) return false;
    auto* grown = new (std::nothrow) std::uint8_t[n];
    if (grown == nullptr) return false;
    if (size_ != 0) std::memcpy(grown, data_, size_);
    delete[] data_;
    data_ = grown;
    capacity_ = n;
    return true;
}

std::uint8_t* stream_buffer::extend(std::size_t n) {
    std::uint8_t* at;
    // Sizes are compared before adding, so no n can wrap a sum into range.
    if (storage_ == storage::pooled) {
        // pooled_size_ never exceeds pooled_limit_, so the subtraction cannot wrap: with a limit
        // of 100 and 90 bytes used, 10 more fit and 11 are refused.
        if (pooled_ == nullptr || n > pooled_limit_ - pooled_size_) return nullptr;
        at = pooled_ + pooled_size_;
        pooled_size_ += n;
        set_wire_payload(pooled_size_);
    } else if (storage_ == storage::growable) {
        if (n > UINT64_MAX - size_ || !ensure_capacity(size_ + n)) return nullptr;
        at = data_ + size_;
        size_ += n;
        set_wire_payload(size_);
    } else {
        return nullptr;
    }
    return at;
}

bool stream_buffer::append(const void* bytes, std::size_t n) {
    std::uint8_t* at = extend(n);
    // extend(0) also returns null for a growable message that has no buffer yet, so appending
    // nothing counts as success there.
    if (at == nullptr) return n == 0 && storage_ != storage::scatter;
    if (n != 0) std::memcpy(at, bytes, n);
    return true;
}

std::uint8_t* stream_buffer::reserve(std::size_t n) {
    if (n == 0) return nullptr;
    return set_payload_size(n);
}

std::uint8_t* stream_buffer::set_payload_size(std::size_t n) {
    if (storage_ == storage::pooled) {
        if (pooled_ == nullptr || n > pooled_limit_) return nullptr;
        pooled_size_ = n;
        set_wire_payload(n);
        return pooled_;
    }
    if (storage_ == storage::growable) {
        // Bytes already in the payload survive growth, but newly covered ones are uninitialised
        // and must be written by the caller.
        if (!ensure_capacity(n)) return nullptr;
        size_ = n;
        set_wire_payload(n);
        return data_;
    }
    return nullptr;
}

bool stream_buffer::payload_done() const noexcept {
    if (type_header_failed_ || payload_failed_) return true;
    return storage_ == storage::pooled && pooled_ == nullptr;
}

std::uint64_t stream_buffer::wire_size(const wire_copies& copies) const noexcept {
    return wire_header_fields::read(copies.header ? copies.header : wire_).wire_size();
}

void stream_buffer::gather(const wire_copies& copies, std::vector<gather_piece>& out) const {
    out.clear();
    const std::uint8_t* h = copies.header ? copies.header : wire_;
    auto f = wire_header_fields::read(h);
    out.push_back({h, wire_header_bytes});
    // Pushed even when its length is 0, so payload pieces start at index 2.
    out.push_back({copies.type_header ? copies.type_header : type_header_, f.type_header_size});
    if (copies.payload != nullptr) {
        out.push_back({copies.payload, f.payload_size});
        return;
    }
    // The loop needs no count because segment_data returns null past the last piece.
    for (std::size_t i = 0;; ++i) {
        const std::uint8_t* p = segment_data(i);
        std::size_t n = segment_size(i);
        if (p == nullptr || n == 0) break;
        out.push_back({p, n});
    }
}

}  // namespace vyn::reference
