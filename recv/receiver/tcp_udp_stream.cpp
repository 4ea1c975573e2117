/*
 * Receives a stream's messages from a transport and passes complete ones to the dispatcher. The
 * create functions build the adapter first, then a transport receiver that points back at it, and
 * return null if that receiver cannot start. The transport calls start with the total size, write
 * with the bytes in order and then an end call, which unscrambles and delivers. Comparing
 * received_ with expected_ tells where in the message the next byte belongs. Reassembly takes no
 * lock, so these calls must not overlap.
 */
#include "recv/receiver/tcp_udp_stream.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include <asio/system_error.hpp>

#include "core/logging/logger.h"
#include "core/messages/stream_buffer.h"
#include "recv/receiver/received_message.h"
#include "transport/mtcp/receive.h"
#include "transport/quic/address_text.h"
#include "transport/quic/receive.h"
#include "transport/quic/stream_key.h"
#include "transport/scramble/stream_scrambler.h"
#include "transport/udp/receive.h"

namespace vyn::reference::recv {

namespace {

// Shared by all streams of the process that use the transport. The values simply run on and become
// a port only when create takes them modulo 65535.
std::atomic<std::uint32_t> udp_counter{tcp_udp_stream::first_port};
std::atomic<std::uint32_t> tcp_counter{tcp_udp_stream::first_port};

// Null for multicast and QUIC, which draw no local port here; create fails on that null and
// next_port returns 0.
std::atomic<std::uint32_t>* counter_of(int mode) {
    if (mode == receive_udp_unicast) return &udp_counter;
    if (mode == receive_multi_tcp) return &tcp_counter;
    return nullptr;
}

// The whole text must be a decimal number that fits 32 bits: "12a" stops before the end and fails,
// as do a sign, a blank and an empty text.
bool read_id(const std::string& text, std::uint32_t& id) {
    if (text.empty()) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), id);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

const char* transport_mode_name(int mode) {
    switch (mode) {
        case receive_udp_unicast: return "UDP unicast";
        case receive_udp_multicast: return "UDP multicast";
        case receive_multi_tcp: return "multi-TCP";
        case receive_quic: return "QUIC";
        default: return "";
    }
}

tcp_udp_stream::tcp_udp_stream(int mode, owner_type owner) : owner_(std::move(owner)), mode_(mode) {}

std::unique_ptr<tcp_udp_stream> tcp_udp_stream::detached(int mode, owner_type owner) {
    return std::unique_ptr<tcp_udp_stream>(new tcp_udp_stream(mode, std::move(owner)));
}

std::unique_ptr<tcp_udp_stream> tcp_udp_stream::create(int mode, owner_type owner, const std::string& id,
                                                       const std::vector<address_mask>& adapters) {
    if (mode == receive_quic) return create_quic(std::move(owner), id);
    std::atomic<std::uint32_t>* counter = counter_of(mode);
    if (counter == nullptr) return nullptr;
    std::uint32_t stream_id = 0;
    if (mode == receive_udp_unicast && !read_id(id, stream_id)) return nullptr;
    std::unique_ptr<tcp_udp_stream> s(new tcp_udp_stream(mode, std::move(owner)));
    // One round over the residues 0 to 65534. Zero is skipped because it names no fixed port;
    // after 65534 the counter gives 0 and then 1 again. A port that fails to open just leads to
    // the next number.
    for (std::uint32_t attempt = 0; attempt < 65535; ++attempt) {
        const std::uint32_t port = counter->fetch_add(1) % 65535;
        if (port == 0) continue;
        try {
            if (mode == receive_udp_unicast) {
                VYN_multicast::config_t c;
                c.address = asio::ip::address_v4::any();
                c.port = std::uint16_t(port);
                c.stream_id = stream_id;
                c.adapters = adapters;
                // Read from the adapter, since owner has already been moved into it.
                c.peers = s->owner_.peers;
                auto r = std::make_unique<VYN_multicast::receive>(c, s.get());
                // Leaving the scope destroys the failed receiver; the adapter itself is kept for
                // the next port.
                if (r->failed()) continue;
                s->udp_ = std::move(r);
            } else {
                VYN_tcp::receive::config_type c;
                c.port = std::uint16_t(port);
                c.adapters = adapters;
                c.peers = s->owner_.peers;
                auto r = std::make_unique<VYN_tcp::receive>(c, s.get());
                if (r->failed()) continue;
                s->tcp_ = std::move(r);
            }
        } catch (const asio::system_error&) {
            continue;
        }
        // Set only once a receiver is open, because the destructor puts the counter back to this
        // port.
        s->port_ = port;
        return s;
    }
    return nullptr;
}

std::unique_ptr<tcp_udp_stream> tcp_udp_stream::create_quic(owner_type owner, const std::string& id) {
    std::uint32_t stream_id = 0;
    if (!read_id(id, stream_id)) return nullptr;
    std::unique_ptr<tcp_udp_stream> s(new tcp_udp_stream(receive_quic, std::move(owner)));
    std::vector<qor_quic::quic_addr> senders;
    for (const auto& a : s->owner_.peers) senders.push_back(qor_quic::addr_from_asio(a, 0));
    // The receiver pushes into the adapter through its privately inherited destination, so the
    // adapter must outlive it; the destructor resets quic_ before anything it writes to goes away.
    auto r = std::make_unique<VYN_quic::receive_type>(VYN_quic::stream_key_from_id(stream_id),
                                                      &s->quic_destination(), senders);
    if (r->failed()) return nullptr;
    s->port_ = r->port();
    s->quic_ = std::move(r);
    return s;
}

std::unique_ptr<tcp_udp_stream> tcp_udp_stream::create_multicast(owner_type owner, const std::string& id,
                                                                 const asio::ip::address& group, std::uint16_t port) {
    std::uint32_t stream_id = 0;
    if (group.is_unspecified() || port == 0 || !read_id(id, stream_id)) return nullptr;
    std::unique_ptr<tcp_udp_stream> s(new tcp_udp_stream(receive_udp_multicast, std::move(owner)));
    VYN_multicast::config_t c;
    c.address = group;
    c.port = port;
    c.stream_id = stream_id;
    c.peers = s->owner_.peers;
    try {
        auto r = std::make_unique<VYN_multicast::receive>(c, s.get());
        if (r->failed()) return nullptr;
        s->udp_ = std::move(r);
    } catch (const asio::system_error&) {
        return nullptr;
    }
    // port_ stays 0 for a group, so the destructor leaves the unicast counter alone although the
    // receiver sits in udp_.
    return s;
}

tcp_udp_stream::~tcp_udp_stream() {
    // The transports go first: that stops their calls into this object.
    if (udp_ != nullptr) {
        udp_.reset();
        // The freed port is tried first by the next stream: opening 6960 moved the counter to
        // 6961, and this puts it back to 6960. Ports that cannot be opened are passed over in
        // create.
        if (port_ != 0) udp_counter.store(port_);
    }
    if (tcp_ != nullptr) {
        tcp_.reset();
        if (port_ != 0) tcp_counter.store(port_);
    }
    quic_.reset();
    drop_message();
}

std::uint32_t tcp_udp_stream::next_port(int mode) {
    auto* c = counter_of(mode);
    return c == nullptr ? 0 : c->load();
}

void tcp_udp_stream::set_next_port(int mode, std::uint32_t value) {
    if (auto* c = counter_of(mode)) c->store(value);
}

// With both counts at 0, write refuses bytes until the next start.
void tcp_udp_stream::drop_message() {
    if (message_ != nullptr) message_->release();
    message_ = nullptr;
    refused_ = false;
    received_ = expected_ = 0;
}

bool tcp_udp_stream::start(std::size_t total) {
    // The exchange lets the line through on the first start only, for the life of the adapter.
    if (!logged_.exchange(true) && owner_.logger)
        owner_.logger->log(Processing::VYN::Config::log_info, "%s receiving via %s", owner_.name.c_str(),
                           transport_mode_name(mode_));
    if (total < wire_header_bytes) return false;
    drop_message();
    std::memset(header_, 0, sizeof header_);
    expected_ = total;
    return true;
}

// Runs once the wire header is complete. With 100 bytes announced after it and a typed header of
// 20, the payload becomes 80; a false result makes write refuse the message.
bool tcp_udp_stream::make_message() {
    const auto f = wire_header_fields::read(header_);
    const std::uint64_t after_header = expected_ - wire_header_bytes;
    // The typed header must fit in what the transport announced; the payload
    // is whatever is left, whatever the header claims.
    if (f.type_header_size > after_header || f.type_header_size > max_received_type_header) return false;
    const std::uint64_t payload = after_header - f.type_header_size;
    if (payload > max_received_payload) return false;
    // The payload size is replaced before the message is made from the header, so the buffer and
    // the later copies follow what the transport announced.
    store_le32(header_ + 8, std::uint32_t(payload));
    type_header_size_ = f.type_header_size;
    message_ = make_received_message(header_, receive_payload_pool(f.type));
    return message_ != nullptr;
}

// Copies a run of bytes into the wire header, the typed header and the payload in turn; a run may
// begin or end inside any of them. The result is the number of bytes taken.
std::size_t tcp_udp_stream::write(const std::uint8_t* data, std::size_t size) {
    if (refused_ || received_ >= expected_ || size == 0) return 0;
    // Bytes past the announced total are not taken, which also bounds the copies below.
    size = std::size_t(std::min<std::uint64_t>(size, expected_ - received_));
    std::size_t taken = 0;
    if (received_ < wire_header_bytes) {
        const std::size_t n = std::min<std::size_t>(wire_header_bytes - std::size_t(received_), size);
        std::memcpy(header_ + received_, data, n);
        received_ += n;
        taken = n;
        // The sizes are known only now. A rejected header yields 0 although its bytes were copied,
        // because 0 is the sign of refusal.
        if (received_ == wire_header_bytes && !make_message()) {
            refused_ = true;
            return 0;
        }
    }
    // At most two passes: the rest of the typed header, then payload. With a typed header of 20,
    // 12 bytes of it already in place and 50 bytes at hand, 8 complete it and 42 go to the start
    // of the payload.
    while (taken < size) {
        const std::uint64_t at = received_ - wire_header_bytes;
        std::uint8_t* to;
        std::uint64_t room;
        if (at < type_header_size_) {
            to = message_->type_header() + at;
            room = type_header_size_ - at;
        } else {
            const std::uint64_t off = at - type_header_size_;
            to = message_->segment_data(0) + off;
            room = message_->payload_size() - off;
        }
        const std::size_t n = std::size_t(std::min<std::uint64_t>(room, size - taken));
        std::memcpy(to, data + taken, n);
        taken += n;
        received_ += n;
    }
    return taken;
}

// This form of the call brings no status, so finish relies on the byte count to tell a complete
// message from a short one.
void tcp_udp_stream::end() { finish(true); }

void tcp_udp_stream::finish(bool ok) {
    if (message_ != nullptr && ok && !refused_ && received_ == expected_) {
        // Done before the mode is looked at, so a scrambled message from a group is unscrambled
        // too before it is delivered.
        const bool scrambled = transport::unscramble_message(*message_);
        // Only multicast groups carry messages in the clear.
        if ((scrambled || mode_ == receive_udp_multicast) && owner_.sink != nullptr)
            owner_.sink->on_message(message_, mode_);
    }
    drop_message();
}

}  // namespace vyn::reference::recv
