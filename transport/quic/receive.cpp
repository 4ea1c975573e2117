/*
 * Routes streams opened by peers to the receiver registered for them and cuts each one into
 * messages. The shared dispatcher keeps a new stream pending until its first 16 bytes, the key,
 * are in, then offers it to the matching handler. receive_type takes it over and reads messages of
 * a 4-byte length and a body, passed to the destination as start, write and end. The dispatcher's
 * mutex_ is held while a handler runs and stream_mutex_ is taken inside it, so never call add or
 * remove with stream_mutex_ held.
 */
#include "transport/quic/receive.h"

#include <algorithm>
#include <cstring>

#include "core/net/interfaces.h"
#include "transport/quic/address_text.h"
#include "transport/quic/weak_slot.h"

namespace VYN_quic {

namespace details {

namespace {

weak_slot<receiver_type>& receivers() {
    // Never deleted, so the slot is still usable while other static objects are destroyed at exit.
    static weak_slot<receiver_type>& slot = *new weak_slot<receiver_type>;
    return slot;
}

}  // namespace

std::shared_ptr<receiver_type> shared_receiver() {
    return receivers().get([] { return std::make_shared<receiver_type>(); });
}

receiver_type::receiver_type() : device_(shared_device()) {
    if (!device_->failed)
        device_->manager->set_peer_stream_handler([this](qor_quic::stream_type& s) { on_peer_stream(s); });
}

receiver_type::~receiver_type() {
    if (!device_->failed) device_->manager->clear_peer_stream_handler();
    // Moved out under the lock but closed without it: close waits for the stream's handlers, and
    // those take mutex_ themselves.
    std::vector<std::shared_ptr<stream_incoming_type>> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pending_);
    }
    for (auto& p : pending) p->stream.close();
}

void receiver_type::add(const stream_key& key, handler h, std::function<bool(const qor_quic::quic_addr&)> accepts) {
    std::lock_guard lock(mutex_);
    handlers_.emplace(key, entry{std::move(h), std::move(accepts)});
}

void receiver_type::remove(const stream_key& key) {
    std::lock_guard lock(mutex_);
    // A missing key is fine: the entry goes when its stream is served, and a receiver that never
    // registered calls this too.
    handlers_.erase(key);
}

void receiver_type::on_peer_stream(qor_quic::stream_type& s) {
    auto record = std::make_shared<stream_incoming_type>();
    record->stream = qor_quic::stream_type(s.take());
    {
        std::lock_guard lock(mutex_);
        // pending_ keeps the record alive, as the callbacks hold only weak references. It is added
        // before open, since callbacks may run from then on.
        pending_.push_back(record);
    }
    std::weak_ptr<stream_incoming_type> weak = record;
    record->stream.open(
        [this, weak] {
            if (auto r = weak.lock()) on_stream_closed(r);
        },
        [this, weak](const uint8_t* data, uint32_t length) -> uint32_t {
            auto r = weak.lock();
            return r ? on_stream_data(r, data, length) : UINT32_MAX;
        });
}

void receiver_type::on_stream_closed(const std::shared_ptr<stream_incoming_type>& record) {
    std::lock_guard lock(mutex_);
    pending_.erase(std::remove(pending_.begin(), pending_.end(), record), pending_.end());
}

uint32_t receiver_type::on_stream_data(const std::shared_ptr<stream_incoming_type>& record, const uint8_t* data,
                                       uint32_t length) {
    // The key may come in pieces: after 10 bytes, a buffer of 20 gives 6 more, and returning 6
    // leaves 14 for the new owner.
    const uint32_t n = std::min<uint32_t>(16 - record->key_received, length);
    std::memcpy(record->key.data() + record->key_received, data, n);
    record->key_received += n;
    if (record->key_received < 16) return n;

    // Held until the handler returns, so remove waits for a running one and ~receive_type can rely
    // on on_stream being over.
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(record->key);
    const qor_quic::quic_addr peer = record->stream.settings().remote_address;
    // An empty accepts admits any peer. A refusal keeps the registration for the right sender.
    if (it == handlers_.end() || (it->second.accepts && !it->second.accepts(peer))) {
        // No such receiver, or a stranger: the stream is refused.
        record->stream.shutdown();
        return UINT32_MAX;
    }
    entry e = std::move(it->second);
    handlers_.erase(it);  // a registration serves one stream
    pending_.erase(std::remove(pending_.begin(), pending_.end(), record), pending_.end());
    // A handler accepts by moving the stream out; if it is still here afterwards, it was turned
    // down and is shut down.
    e.take(record->stream);
    if (!record->stream) return n;  // the rest of this buffer goes to the new owner
    record->stream.shutdown();
    return UINT32_MAX;
}

}  // namespace details

namespace {

// Ports are not compared, so a listed sender may connect from any of its ports.
bool same_host(const qor_quic::quic_addr& a, const qor_quic::quic_addr& b) {
    if (a.family() != b.family()) return false;
    if (a.family() == AF_INET) return a.v4.sin_addr.s_addr == b.v4.sin_addr.s_addr;
    if (a.family() == AF_INET6) return std::memcmp(&a.v6.sin6_addr, &b.v6.sin6_addr, 16) == 0;
    return false;
}

}  // namespace

receive_type::receive_type(const stream_key& key, buffer_destination_type* destination,
                           const std::vector<qor_quic::quic_addr>& senders)
    : destination_(destination), dispatcher_(details::shared_receiver()), server_(details::shared_server()), key_(key) {
    // Senders and port are set before add, because a stream can be offered as soon as the handler
    // is registered.
    for (const auto& s : senders) add_sender(s);
    if (dispatcher_->device_failed() || server_->failed) return;
    port_ = server_->port();
    dispatcher_->add(
        key_, [this](qor_quic::stream_type& s) { on_stream(s); },
        [this](const qor_quic::quic_addr& peer) { return accepts(peer); });
    failed_ = false;
}

receive_type::~receive_type() {
    // No on_stream runs after this, so the stream taken below is final. destination_ must still be
    // alive, as the stream's handlers may use it until close returns.
    dispatcher_->remove(key_);
    qor_quic::stream_type stream;
    {
        std::lock_guard lock(stream_mutex_);
        stream = std::move(stream_);
    }
    stream.close();  // waits until its handlers are done
    server_.reset();
    dispatcher_.reset();
}

void receive_type::add_sender(const qor_quic::quic_addr& address) {
    const bool local = qor_quic::addr_is_loopback(address) ||
                       (address.family() == AF_INET &&
                        address_record_in_list(qor_quic::addr_to_asio(address), enumerate_interfaces(false)));
    std::lock_guard lock(senders_mutex_);
    senders_.push_back(address);
    local_sender_ = local_sender_ || local;
}

bool receive_type::accepts(const qor_quic::quic_addr& peer) {
    std::lock_guard lock(senders_mutex_);
    // A sender on this machine may arrive over loopback although it was listed under an interface
    // address. With an empty list nobody is accepted.
    if (local_sender_ && qor_quic::addr_is_loopback(peer)) return true;
    return std::any_of(senders_.begin(), senders_.end(), [&](const auto& s) { return same_host(s, peer); });
}

void receive_type::on_stream(qor_quic::stream_type& s) {
    std::lock_guard lock(stream_mutex_);
    if (stream_) return;  // one stream only: the dispatcher refuses the new one
    stream_ = qor_quic::stream_type(s.take());
    stream_.open([this] { on_closed(); }, [this](const uint8_t* d, uint32_t n) { return on_data(d, n); });
}

uint32_t receive_type::on_data(const uint8_t* data, uint32_t length) {
    if (prefix_received_ < 4) {
        const uint32_t k = std::min<uint32_t>(4 - prefix_received_, length);
        // Little-endian, and the prefix may be split: 5 0 and then 0 0 gives 5. The bytes are ORed
        // in, so length_ must be 0 here; the end of a message and on_closed leave it so.
        for (uint32_t i = 0; i < k; ++i) length_ |= uint32_t(data[i]) << (8 * (prefix_received_ + i));
        prefix_received_ += k;
        if (prefix_received_ == 4) {
            // If start refuses, the body is still counted off but not written, so the next prefix
            // is found in its place. accepted_ is true only between start and end, so each
            // accepted message gets exactly one end call.
            accepted_ = destination_->start(length_);
            if (length_ == 0) {
                // Nothing follows: the message is whole already.
                if (accepted_) destination_->end(true);
                prefix_received_ = 0;
                accepted_ = false;
            }
        }
        return k;
    }
    // Stops at the message's end: with 10 bytes left and 25 given, 10 are used and the other 15
    // begin with the next prefix.
    const uint32_t n = std::min(length_, length);
    if (accepted_ && n > 0) {
        const uint8_t* p = data;
        uint32_t left = n;
        while (left > 0) {
            // write may take only part of the bytes, so it is called until none are left.
            const size_t used = destination_->write(p, left);
            if (used == 0 || used > left) {
                // A destination that breaks its contract loses this message.
                destination_->end(false);
                accepted_ = false;
                break;
            }
            p += used;
            left -= uint32_t(used);
        }
    }
    length_ -= n;
    if (length_ == 0) {
        if (accepted_) destination_->end(true);
        prefix_received_ = 0;
        accepted_ = false;
    }
    return n;
}

void receive_type::on_closed() {
    failed_ = true;
    // A message cut off halfway ends as failed; between messages the destination hears nothing.
    if (accepted_) destination_->end(false);
    prefix_received_ = 0;
    accepted_ = false;
    length_ = 0;
}

}  // namespace VYN_quic
