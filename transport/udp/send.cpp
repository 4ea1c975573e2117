/*
 * Spreads the groups of queued messages over a changing set of connected UDP sockets. Callers fill
 * a ring of four slots, and one send thread empties it, builds the datagrams and writes them. For
 * a unicast receiver on another machine, io handlers probe from each local socket, turn valid
 * answers into destinations and drop silent ones; multicast and loopback get one fixed destination
 * at setup. destinations_lock_ guards that set between both threads. Shutdown ends the io work
 * first, then the send thread, and only then closes the destinations.
 */
#include "transport/udp/send.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "core/threads/thread_naming.h"
#include "transport/scramble/packet_scrambler.h"
#include "transport/udp/datagram_batch.h"

namespace VYN_multicast {

namespace {
using udp = asio::ip::udp;
constexpr uint16_t first_port = 7960;

uint32_t urandom_u32() {
    uint32_t v = 0;
    if (FILE* f = std::fopen("/dev/urandom", "rb")) {
        if (std::fread(&v, sizeof v, 1, f) != 1) v = 0;
        std::fclose(f);
    }
    return v;
}

}  // namespace

// State of the one receive outstanding on a local socket, owned by the receive chain. The spare
// byte exposes a datagram longer than a header: with a 7-byte header it fills 8 bytes and fails
// the length test.
struct send::control_record {
    udp::endpoint source;
    uint8_t buffer[wire::header_size + 1];
};

send::send(const config_t& config) { construct(config, 0); }

send::send(multicast_t, const config_t& config) { construct(config, config.hops); }

void send::construct(const config_t& config, uint8_t hops) {
    port_ = config.port;
    endpoint_ = udp::endpoint(config.address, config.port);
    adapters_ = config.adapters;
    peers_ = config.peers.empty() ? std::vector<asio::ip::address>{config.address} : config.peers;
    stream_id_ = config.stream_id;
    failed_ = !setup_sockets(hops);
    // Multicast and loopback leave locals_ empty, so no timer runs for them and their single
    // destination never expires.
    if (!failed_ && !locals_.empty()) schedule_probe();
}

send::~send() {
    // The sockets are closed on the io thread, where their handlers run. Closing aborts each
    // waiting receive, whose handler then frees its record and counts pending_ up.
    asio::post(io_.context(), [this] {
        std::lock_guard<std::mutex> l(pending_lock_);
        stopping_ = true;
        if (probe_timer_) probe_timer_->cancel();
        for (auto& s : locals_) {
            asio::error_code ec;
            s->sock.shutdown(udp::socket::shutdown_both, ec);
            s->sock.close(ec);
        }
        // Wakes the destructor when pending_ is already 0, as with multicast, where no receive
        // handler is left to do it.
        pending_changed_.notify_all();
    });
    {
        std::unique_lock<std::mutex> l(pending_lock_);
        pending_changed_.wait(l, [this] { return pending_ == 0 && stopping_; });
    }
    if (thread_started_.load()) {
        // A slot without a message is the end mark. It queues behind the messages already
        // accepted, so those are still sent before the join.
        enqueue(work_slot_t{});
        thread_.join();
    }
    io_.stop();
    std::lock_guard<std::mutex> l(destinations_lock_);
    for (auto& d : destinations_) {
        asio::error_code ec;
        d->sock.shutdown(udp::socket::shutdown_both, ec);
        d->sock.close(ec);
    }
    if (main_) {
        asio::error_code ec;
        main_->sock.close(ec);
    }
}

bool send::peer_allowed(const asio::ip::address& a) const {
    return std::find(peers_.begin(), peers_.end(), a) != peers_.end();
}

bool send::setup_sockets(uint8_t hops) {
    auto all = enumerate_interfaces();
    auto records = adapters_.empty() ? all : interfaces_for_addresses(all, adapters_);
    records = select_interfaces(records);
    bool per_interface = false;
    if (is_multicast(endpoint_.address())) {
        if (records.empty()) parity_ = false;
    } else {
        for (auto& r : all)
            if (r.address == endpoint_.address()) {
                endpoint_ = udp::endpoint(asio::ip::address_v4::loopback(), port_);
                // The receiver is this machine: its loopback answers are its own.
                peers_.push_back(endpoint_.address());
                break;
            }
        if (is_loopback(endpoint_.address())) {
            parity_ = false;
        } else {
            per_interface = true;
            if (records.empty() || interfaces_share_a_name(records)) {
                interface_record any;
                any.address = asio::ip::address_v4::any();
                records = {any};
            } else {
                records.erase(std::remove_if(records.begin(), records.end(),
                                             [](const interface_record& r) { return r.address.is_loopback(); }),
                              records.end());
            }
        }
    }
    // Opened after the loopback rewrite, so its family always fits.
    main_ = std::make_shared<socket>(io_.context());
    main_->sock.open(endpoint_.protocol());  // throws only when no socket can be made
    // Data sockets stay blocking: a full socket makes the batched write wait,
    // so a batch that stops short always means a failed datagram.
    asio::error_code ec;
    // Set on main_ because add_destination copies the IPv4 limit from there to the socket it
    // connects. With hops 0 the system's default stays.
    if (hops > 0) {
        const int h = hops;
        if (endpoint_.address().is_v4()) setsockopt(main_->sock.native_handle(), IPPROTO_IP, IP_MULTICAST_TTL, &h, sizeof h);
        else setsockopt(main_->sock.native_handle(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &h, sizeof h);
    }
    if (!per_interface) return add_destination(*main_, endpoint_);

    for (auto& r : records) {
        if (r.address.is_v4() != endpoint_.address().is_v4()) continue;
        auto s = std::make_shared<socket>(io_.context());
        s->sock.open(endpoint_.protocol());
        bool bound = false;
        // The 32-bit counter can pass 65535 and end the loop, where a 16-bit one would wrap to 0.
        // With 7960 and 7961 taken, the socket gets 7962.
        for (uint32_t port = first_port; port <= 65535 && !bound; ++port) {
            s->sock.bind(udp::endpoint(r.address, uint16_t(port)), ec);
            bound = !ec;
        }
        uint8_t control[wire::header_size];
        wire::make_control(control, stream_id_);
        int sent = 0;
        if (bound)
            for (int k = 0; k < 2; ++k) {
                s->sock.send_to(asio::buffer(control), endpoint_, 0, ec);
                sent += !ec;
            }
        if (!bound || sent == 0) {
            s->sock.close(ec);
            continue;
        }
        s->sock.non_blocking(true, ec);
        {
            std::lock_guard<std::mutex> l(pending_lock_);
            // pending_ counts downwards: three running receives make it -3, and each adds 1 when
            // it ends. It is lowered before the receive starts, since the handler may run at once.
            --pending_;
        }
        start_control_receive(s, new control_record);
        locals_.push_back(std::move(s));
    }
    return !locals_.empty();
}

void send::start_control_receive(const std::shared_ptr<socket>& local, control_record* record) {
    local->sock.async_receive_from(asio::buffer(record->buffer), record->source,
                                   [this, local, record](const asio::error_code& ec, size_t n) {
                                       on_control_datagram(local, record, ec, n);
                                   });
}

void send::on_control_datagram(const std::shared_ptr<socket>& local, control_record* record,
                               const asio::error_code& ec, size_t n) {
    // Any error ends this socket's receive chain for good, and this is the one place that frees
    // its record.
    if (ec) {
        delete record;
        std::lock_guard<std::mutex> l(pending_lock_);
        if (++pending_ == 0) pending_changed_.notify_all();
        return;
    }
    if (n == wire::header_size) {
        header_t h = header_t::load(record->buffer);
        if (h.stream_id != stream_id_) {
            vyn::transport::packet_scrambler::unscramble(record->buffer, wire::header_size, port_, 1);
            h = header_t::load(record->buffer);
        }
        // Only the receiver that owns the stream may become a destination,
        // and it answers from the port it receives on: another port of its
        // host is not the receiver.
        if (h.stream_id == stream_id_ && h.kind == wire::kind_control && peer_allowed(record->source.address()) &&
            record->source.port() == port_)
            add_destination(*local, record->source);
    }
    // Rejected datagrams also end up here, so a stray one cannot stop the chain.
    start_control_receive(local, record);
}

// Connects a new socket, or refreshes the answer time of one with the same local address and
// remote endpoint. A false result fails the setup for multicast and loopback, but is ignored for
// an answer.
bool send::add_destination(socket& local, const udp::endpoint& remote) {
    std::lock_guard<std::mutex> l(destinations_lock_);
    asio::error_code ec;
    const auto own = local.sock.local_endpoint(ec);
    const asio::ip::address own_address = ec ? asio::ip::address() : own.address();
    const auto now = std::chrono::steady_clock::now();
    for (auto& d : destinations_) {
        auto a = d->sock.local_endpoint(ec);
        if (ec) continue;
        auto p = d->sock.remote_endpoint(ec);
        if (!ec && a.address() == own_address && p == remote) {
            d->last_answer = now;
            return true;
        }
    }
    if (destinations_.size() >= max_destinations) return false;
    auto d = std::make_shared<socket>(io_.context());
    d->sock.open(remote.protocol(), ec);
    if (ec) return false;
    // Port 0 lets the system choose. The fixed address makes data leave from the address that
    // received the answer.
    if (!own_address.is_unspecified()) d->sock.bind(udp::endpoint(own_address, 0), ec);
    if (!ec && remote.address().is_v4()) {
        int ttl = 0;
        socklen_t len = sizeof ttl;
        if (getsockopt(local.sock.native_handle(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len) == 0)
            setsockopt(d->sock.native_handle(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
    if (!ec) d->sock.connect(remote, ec);
    if (ec) {
        d->sock.close(ec);
        return false;
    }
    d->last_answer = now;
    destinations_.push_back(std::move(d));
    return true;
}

void send::schedule_probe() {
    // The lock makes the stop check and the new wait one step, so no fresh wait can start after
    // the destructor has cancelled the timer.
    std::lock_guard<std::mutex> l(pending_lock_);
    if (stopping_) return;
    if (!probe_timer_) probe_timer_ = std::make_unique<asio::steady_timer>(io_.context());
    probe_timer_->expires_after(probe_interval);
    probe_timer_->async_wait([this](const asio::error_code& ec) {
        if (ec) return;
        for (auto& s : locals_) probe(*s);
        {
            // Destinations that stopped answering are dropped.
            const auto limit = std::chrono::steady_clock::now() - silent_after;
            std::lock_guard<std::mutex> d(destinations_lock_);
            // Checked once per probe: an answer at 0.1 s is 4.9 s old at 5 s and stays, but is
            // dropped at 6 s. The send thread holds the same lock while writing, so it cannot be
            // using an erased socket.
            destinations_.erase(std::remove_if(destinations_.begin(), destinations_.end(),
                                               [&](const std::shared_ptr<socket>& s) { return s->last_answer < limit; }),
                                destinations_.end());
        }
        schedule_probe();
    });
}

void send::probe(socket& local) {
    uint8_t control[wire::header_size];
    wire::make_control(control, stream_id_);
    asio::error_code ec;
    local.sock.send_to(asio::buffer(control), endpoint_, 0, ec);
}

size_t send::destination_count() const {
    std::lock_guard<std::mutex> l(destinations_lock_);
    return destinations_.size();
}

std::vector<udp::endpoint> send::destination_peers() const {
    std::lock_guard<std::mutex> l(destinations_lock_);
    std::vector<udp::endpoint> out;
    for (auto& d : destinations_) {
        asio::error_code ec;
        auto p = d->sock.remote_endpoint(ec);
        if (!ec) out.push_back(p);
    }
    return out;
}

std::vector<udp::endpoint> send::local_endpoints() const {
    std::vector<udp::endpoint> out;
    for (auto& s : locals_) {
        asio::error_code ec;
        auto p = s->sock.local_endpoint(ec);
        if (!ec) out.push_back(p);
    }
    return out;
}

void send::enqueue(work_slot_t slot) {
    // A free slot is claimed before the push and items_ is raised after it, so the ring never
    // overfills. The send thread frees the slot before writing, so four messages can wait while a
    // fifth is sent.
    free_.wait();
    ring_.push_wait(std::move(slot));
    items_.signal();
}

bool send::operator()(const std::shared_ptr<const send_message_t>& message, std::pair<int, int>,
                      completion_t completion) {
    if (!thread_started_.exchange(1)) thread_ = std::thread([this] { send_thread(); });
    enqueue(work_slot_t{0, std::move(completion), message});
    return true;
}

bool send::operator()(buffer_source_t& source, std::pair<int, int> duration, completion_t completion) {
    const size_t size = source.size();
    const size_t need = std::max<size_t>(size + 64, 4) + 19;
    auto* block = static_cast<uint8_t*>(copy_pool_.acquire(need, 8));
    auto* pool = &copy_pool_;
    std::shared_ptr<uint8_t> bytes(block, [pool](uint8_t* p) { pool->release(p); });
    size_t copied = 0;
    while (copied < size) {
        const size_t n = source.read(block + copied, size - copied);
        // Short reads are joined, for example 600 and 400 bytes for a size of 1000. A count of 0
        // or above the space left ends the loop, and the incomplete copy is refused below.
        if (n == 0 || n > size - copied) break;
        copied += n;
    }
    source.done();
    if (copied != size || size == 0) {
        if (completion) completion(false);
        return false;
    }
    std::shared_ptr<const send_message_t> message;
    {
        // Callers share packetizer_, so the wanted entry is taken from its list before another
        // call can use it. The callback offers one block, number 0 of message 0, and an empty one
        // for any other.
        std::lock_guard<std::mutex> l(copy_lock_);
        auto& list = packetizer_([&](size_t m, size_t b) {
            return m == 0 && b == 0 ? handoff::block{block, size} : handoff::block{nullptr, 0};
        });
        message = list.at(0);
    }
    // The block goes back to the pool when the queued completion is dropped,
    // whether or not it ever runs.
    return (*this)(message, duration, [bytes, completion](bool ok) {
        if (completion) completion(ok);
    });
}

void send::send_thread() {
    set_thread_name("vyn:udp-send");
    uint32_t seed = urandom_u32() % 2147483647u;
    std::minstd_rand rng(seed ? seed : 1u);
    for (;;) {
        items_.wait();
        work_slot_t slot = ring_.pop_wait();
        free_.signal();
        if (!slot.message) break;
        // Held until the message is finished, completion included: destinations_ cannot change
        // under the plain socket pointers below, and a completion must not call
        // destination_count() or destination_peers(), which take this lock.
        std::lock_guard<std::mutex> l(destinations_lock_);
        const size_t n = destinations_.size();
        const send_message_t& msg = *slot.message;
        const uint64_t k = n == 0 ? 1 : std::min<uint64_t>(n, msg.group_count);
        // Rounded up: 100000 bytes over 3 destinations give 33334 each. With fewer groups than
        // destinations, only that many sockets carry data.
        const uint64_t per = (msg.wire_payload + k - 1) / k;
        const int target = int(std::min<uint64_t>(buffer_sizer_.update(per), 0x7FFFFFFF));
        // A random start keeps messages of one group from all using the same destination. From 7
        // with three destinations, the groups go to 2, 0, 1 and so on.
        uint64_t index = rng();
        // Consecutive groups for one socket leave together. Segments of one
        // write share their fate inside this host (a queue or filter drops
        // them together), so with parity on every datagram is its own write
        // and one loss per group stays repairable.
        send_details::group_datagrams groups[send_details::datagram_batch::max_groups];
        socket* batch_socket = nullptr;
        // Connected destination sockets need no address; the unconnected main_, used while there
        // is no destination, does.
        const udp::endpoint* to = n == 0 ? &endpoint_ : nullptr;
        auto flush = [&] {
            // The first call comes before any socket is chosen, and the test for an empty batch
            // keeps the null pointer from being used.
            if (batch_.groups()) batch_.send(batch_socket->sock.native_handle(), to, batch_socket->segmenting);
        };
        for (const send_details::group_t* grp = msg.first; grp; grp = grp->next) {
            socket* out = nullptr;
            if (n == 0) {
                out = main_.get();
            } else {
                index = (index + 1) % n;
                out = destinations_[index].get();
            }
            // Must come before batch_socket changes, as the waiting groups belong to the old one.
            // With two or more destinations each group changes socket, so a batch holds just one.
            if (out != batch_socket || batch_.groups() == send_details::datagram_batch::max_groups) flush();
            batch_socket = out;
            if (out->applied_buffer != target) {
                setsockopt(out->sock.native_handle(), SOL_SOCKET, SO_SNDBUF, &target, sizeof target);
                out->applied_buffer = target;
            }
            send_details::group_datagrams& d = groups[batch_.groups()];
            send_details::build_group(*grp, grp == msg.first, grp->next == nullptr, stream_id_, sequence_, parity_, d);
            batch_.add(d, !parity_ && out->segmenting);
        }
        flush();
        if (slot.completion) slot.completion(true);
    }
}

}  // namespace VYN_multicast
