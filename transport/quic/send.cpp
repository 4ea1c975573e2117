#include "transport/quic/send.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "transport/quic/address_text.h"

namespace VYN_quic {

namespace {

using message_t = send_type::packetize_type::send_message_t;

// Framed messages are kept and handed out again: one whose only holder is
// the pool is free. Framing allocates nothing once the pool holds enough.
struct message_pool {
    std::mutex mutex;
    std::vector<send_type::packetize_type::message_ptr> all;
    size_t next = 0;
    static message_pool& get() {
        static message_pool& pool = *new message_pool;  // outlives every message
        return pool;
    }
};

send_type::packetize_type::message_ptr take_message() {
    constexpr size_t most = 1024;
    message_pool& pool = message_pool::get();
    std::lock_guard lock(pool.mutex);
    const size_t n = pool.all.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (pool.next + k) % n;
        if (pool.all[i].use_count() == 1) {  // nobody else can take a copy meanwhile
            pool.next = i + 1;
            pool.all[i]->completion = nullptr;
            pool.all[i]->state.reset();
            return pool.all[i];
        }
    }
    auto m = std::make_shared<message_t>();
    if (n < most) {
        if (pool.all.capacity() == 0) pool.all.reserve(most);
        pool.all.push_back(m);
    }
    return m;
}

}  // namespace

void send_type::packetize_type::operator()(const VYN_multicast::handoff::block_source& source) {
    messages_.clear();
    if (!source) throw std::bad_function_call();
    for (size_t m = 0;; ++m) {
        const auto first = source(m, 0);
        if (!first.first) break;
        message_ptr msg = take_message();
        msg->buffer_count = 2;
        msg->lengths[0] = 4;
        msg->pointers[0] = reinterpret_cast<const uint8_t*>(&msg->total);
        msg->lengths[1] = uint32_t(first.second);
        msg->pointers[1] = first.first;
        msg->total = uint32_t(first.second);
        msg->gathered.clear();
        bool many = false;
        for (size_t b = 1;; ++b) {
            const auto block = source(m, b);
            if (!block.first) break;
            if (!many && msg->buffer_count == max_buffers) {
                // More blocks than buffers: gather what is there and go on in one buffer.
                many = true;
                for (uint32_t i = 1; i < msg->buffer_count; ++i)
                    msg->gathered.insert(msg->gathered.end(), msg->pointers[i], msg->pointers[i] + msg->lengths[i]);
            }
            if (many) {
                msg->gathered.insert(msg->gathered.end(), block.first, block.first + block.second);
            } else {
                msg->lengths[msg->buffer_count] = uint32_t(block.second);
                msg->pointers[msg->buffer_count] = block.first;
                ++msg->buffer_count;
            }
            msg->total += uint32_t(block.second);
        }
        if (many) {
            msg->buffer_count = 2;
            msg->lengths[1] = uint32_t(msg->gathered.size());
            msg->pointers[1] = msg->gathered.data();
        }
        messages_.push_back(std::move(msg));
    }
}

int send_type::in_flight_limit(uint32_t round_trip_us) {
    const int64_t waits = std::max<int64_t>(1, (int64_t(round_trip_us) * 1000 + slot_wait_ns - 1) / slot_wait_ns);
    return int(std::min<int64_t>(waits * max_in_flight, most_in_flight));
}

send_type::send_type(const config_unicast_type& config) : state_(std::make_shared<send_state>()) {
    device_ = details::shared_device();
    if (device_->failed) return;

    // Choose the addresses: a peer on this machine is reached over loopback.
    const std::vector<interface_record> own = enumerate_interfaces(false);
    asio::ip::address remote = config.peer;
    std::optional<asio::ip::address> local;
    const bool loopback = (remote.is_v4() && (remote.to_v4().to_uint() >> 24) == 127) ||
                          (remote.is_v6() && remote.to_v6().is_loopback());
    if (loopback || interface_address_in_list(remote, own)) {
        remote = asio::ip::address_v4::loopback();
    } else if (!config.interfaces.empty()) {
        std::vector<address_mask> wanted;
        for (const auto& r : config.interfaces)
            wanted.emplace_back(r.address, asio::ip::address_v4(0xFFFFFFFFu));
        const auto candidates = select_interfaces(interfaces_for_addresses(own, wanted));
        if (!candidates.empty()) local = candidates[size_t(std::rand()) % candidates.size()].address;
    }
    requested_.remote_address = qor_quic::addr_from_asio(remote, config.port);
    if (local) requested_.local_address = qor_quic::addr_from_asio(*local, 0);
    requested_.disconnect_timeout_ms = config.disconnect_timeout_ms;
    requested_.encryption = false;

    state_->stream = device_->manager->open_stream(requested_);
    if (!state_->stream) return;
    std::weak_ptr<send_state> weak = state_;
    const bool opened = state_->stream.open(
        [weak] {
            if (auto s = weak.lock()) s->failed = true;
        },
        [](const uint8_t*, uint32_t) { return UINT32_MAX; });  // the receiver sends nothing we read
    if (!opened) return;
    auto key = std::make_shared<stream_key>(config.key);
    const uint8_t* p = key->data();
    const uint32_t n = uint32_t(key->size());
    if (!state_->stream.send(1, &p, &n, [weak, key](bool ok) {
            if (!ok)
                if (auto s = weak.lock()) s->failed = true;
        }))
        return;
    // A message completes a round trip after it went at the soonest: on a
    // long path 20 slots run out before the first completion comes. The
    // handshake has measured the round trip by now.
    qor_quic::connection_statistics_type figures;
    if (state_->stream.connection_statistics(figures)) {
        in_flight_ = in_flight_limit(figures.rtt);
        if (in_flight_ > max_in_flight) state_->slots.signal(in_flight_ - max_in_flight);
    }
    state_->failed = false;
}

send_type::~send_type() {
    state_->failed = true;
    // Every completion has run when this returns (unless it runs on a QUIC
    // event thread, which never waits: the stream then ends behind us).
    state_->stream.close();
    state_->stream = qor_quic::stream_type();
    device_.reset();
}

bool send_type::failed() const { return state_->failed.load(); }

bool send_type::operator()(const packetize_type::message_ptr& message, uint64_t,
                           VYN_multicast::handoff::completion done) {
    if (state_->failed.load()) {
        if (done) done(false);
        return false;
    }
    if (!state_->slots.wait_for(slot_wait_ns)) {
        state_->failed = true;  // for good: the receiver has stopped taking data
        if (done) done(false);
        return false;
    }
    message->completion = std::move(done);
    message->self = message;
    message->state = state_;
    message_t* m = message.get();
    state_->stream.send(m->buffer_count, m->pointers, m->lengths, [m](bool ok) {
        std::shared_ptr<send_state> state;
        VYN_multicast::handoff::completion completion;
        std::shared_ptr<message_t> self;  // the message may go with the last line
        {
            // The pool hands the message out again once only it holds it;
            // its lock orders these moves before the next user's writes.
            std::lock_guard lock(message_pool::get().mutex);
            state = std::move(m->state);
            completion = std::move(m->completion);
            self = std::move(m->self);
        }
        if (!ok) state->failed = true;
        state->slots.signal();
        if (completion) completion(ok);
    });
    return true;
}

}  // namespace VYN_quic
