#include "transport/mtcp/send.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/memory/allocator.h"
#include "core/time/clocks.h"
#include "transport/common/transport_pools.h"
#include "transport/mtcp/pacing.h"

namespace VYN_tcp {

namespace {
using tcp = asio::ip::tcp;
constexpr uint16_t first_port = 7960;
// A receiver that stops reading for this long loses the connection, so the
// worker never waits on it for good.
constexpr int write_stall_ms = 5000;

uint32_t seed_from_system() {
    uint32_t v = 0;
    if (FILE* f = std::fopen("/dev/urandom", "rb")) {
        if (std::fread(&v, sizeof v, 1, f) != 1) v = 0;
        std::fclose(f);
    }
    v %= 2147483647u;
    return v ? v : 1;
}

// The send buffer holds what is in flight on the path and what waits while
// a new connection's window opens: 1 MiB serves a LAN and paths of up to
// about 50 ms; longer ones get room for 160 Mbit/s over the round trip that
// the connection's handshake measured, up to 4 MiB.
int send_buffer_for(int fd) {
    constexpr int least = 1 << 20, most = 4 << 20, bytes_per_us = 20;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return least;
    return int(std::clamp<uint64_t>(uint64_t(info.tcpi_rtt) * bytes_per_us, least, most));
}

void close_socket(tcp::socket& s) {
    asio::error_code ec;
    s.shutdown(tcp::socket::shutdown_both, ec);
    s.close(ec);
}

// Writes all of an iovec list; false on an error or a long stall.
bool write_all(int fd, iovec* iov, int count) {
    while (count > 0) {
        msghdr mh{};
        mh.msg_iov = iov;
        mh.msg_iovlen = size_t(std::min(count, 64));
        const ssize_t n = sendmsg(fd, &mh, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, write_stall_ms) <= 0) return false;
            continue;
        }
        size_t left = size_t(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}
}  // namespace

send::send(const config_type& config) : random_(seed_from_system()) {
    auto all = enumerate_interfaces();
    auto candidates = config.adapters.empty() ? all : interfaces_for_addresses(all, config.adapters);
    interfaces_ = select_interfaces(candidates);
    for (auto& r : all) own_addresses_.push_back(r.address);
    peers_ = config.peers.empty() ? std::vector<asio::ip::address>{config.receiver} : config.peers;
    local_ = config.receiver.is_loopback() || address_record_in_list(config.receiver, all);
    if (local_) {
        interfaces_ = {interface_record_default()};
        receiver_ = tcp::endpoint(asio::ip::address_v4::loopback(), config.port);
    } else {
        if (interfaces_share_a_name(interfaces_) || interfaces_.empty()) {
            interface_record any;
            any.address = asio::ip::address_v4::any();
            interfaces_ = {any};
        }
        receiver_ = tcp::endpoint(config.receiver, config.port);
    }
    if (!listen()) return;
    start_accept();
    size_t attempts = 0;
    for (auto& r : interfaces_) {
        if (r.address.is_v4() != receiver_.address().is_v4()) continue;
        connect_from(r);
        ++attempts;
    }
    if (attempts == 0) return;
    failed_ = false;
    if (config.connect_wait_us == 0) return;
    std::unique_lock<std::mutex> l(connections_lock_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(config.connect_wait_us / 1000);
    // Every connection starts with one of ours, so when all of ours have
    // failed none is coming.
    connections_changed_.wait_until(l, deadline, [this] { return !connections_.empty() || connecting_ == 0; });
    if (connections_.empty()) failed_ = true;
}

send::~send() {
    // The owner's last frames may still wait here: they go out at once, so
    // that a sender destroyed just after its last send still delivers it.
    // Past the wait, what is left is dropped with the io context's handlers
    // and completes with ok = false.
    write_queued(std::chrono::steady_clock::now() + std::chrono::milliseconds(drain_wait_ms));
    io_.stop();
    std::lock_guard<std::mutex> l(connections_lock_);
    for (auto& c : connections_) close_socket(*c);
    connections_.clear();
    asio::error_code ec;
    acceptor_.close(ec);
}

bool send::write_queued(std::chrono::steady_clock::time_point deadline) {
    draining_ = true;
    std::unique_lock<std::mutex> l(flight_lock_);
    return flight_changed_.wait_until(l, deadline, [this] { return unfinished_ == 0; });
}

void send::drain(std::chrono::steady_clock::time_point deadline) {
    if (!write_queued(deadline)) return;
    // Written is not yet received: the owner closes its control connection
    // next, and a receiver that sees it close stops reading here.
    std::vector<int> fds;
    {
        std::lock_guard<std::mutex> l(connections_lock_);
        for (auto& c : connections_) fds.push_back(c->native_handle());
    }
    for (int fd : fds) {
        int unsent = 0;
        while (ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Received is not yet handed on: the receiver reads these connections on
    // threads of its own, and drops what they have not handed on when its
    // control connection ends, so they get a moment for the last bytes.
    if (!fds.empty())
        std::this_thread::sleep_until(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(receive_grace_ms)));
}

bool send::listen() {
    asio::error_code ec;
    acceptor_.open(tcp::v4(), ec);
    if (ec) return false;
    acceptor_.set_option(tcp::acceptor::reuse_address(false), ec);
    bool bound = false;
    for (uint32_t port = first_port; port <= 65535 && !bound; ++port) {
        acceptor_.bind(tcp::endpoint(asio::ip::address_v4::any(), uint16_t(port)), ec);
        bound = !ec;
    }
    if (!bound) {
        acceptor_.bind(tcp::endpoint(asio::ip::address_v4::any(), 0), ec);
        if (ec) return false;
    }
    int one = 1;
    if (setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) return false;
    acceptor_.listen(128, ec);
    if (ec) return false;
    listen_port_ = acceptor_.local_endpoint(ec).port();
    return !ec;
}

bool send::peer_allowed(const asio::ip::address& a) const {
    if (std::find(peers_.begin(), peers_.end(), a) != peers_.end()) return true;
    // A receiver on this machine may come from loopback or any own address.
    return local_ && (a.is_loopback() || std::find(own_addresses_.begin(), own_addresses_.end(), a) != own_addresses_.end());
}

void send::start_accept() {
    auto s = std::make_shared<tcp::socket>(io_.context());
    acceptor_.async_accept(*s, [this, s](const asio::error_code& ec) {
        if (ec) {
            asio::error_code e;
            s->close(e);
            return;
        }
        start_accept();
        asio::error_code e;
        const auto remote = s->remote_endpoint(e);
        // Only the receiver that owns the stream gets a share of its packets.
        if (e || !peer_allowed(remote.address())) {
            close_socket(*s);
            return;
        }
        add_connection(s);
    });
}

void send::connect_from(const interface_record& record) {
    auto s = std::make_shared<tcp::socket>(io_.context());
    asio::error_code ec;
    s->open(receiver_.protocol(), ec);
    if (ec) return;
    int one = 1;
    s->set_option(tcp::socket::reuse_address(true), ec);
    setsockopt(s->native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    s->bind(tcp::endpoint(record.address, listen_port_), ec);
    if (ec) {
        s->close(ec);
        return;
    }
    {
        std::lock_guard<std::mutex> l(connections_lock_);
        ++connecting_;
    }
    s->async_connect(receiver_, [this, s](const asio::error_code& ec) {
        if (ec) {
            close_socket(*s);
            return connect_done();
        }
        auto greeting = std::make_shared<std::array<uint8_t, framing::header_size>>();
        asio::async_read(*s, asio::buffer(*greeting), [this, s, greeting](const asio::error_code& ec, size_t) {
            const auto h = tcp_details::instance::message_header_t::load(greeting->data());
            if (ec || h.size != framing::header_size || h.flags != framing::flag_control) close_socket(*s);
            else add_connection(s);
            connect_done();
        });
    });
}

void send::connect_done() {
    std::lock_guard<std::mutex> l(connections_lock_);
    --connecting_;
    connections_changed_.notify_all();
}

void send::add_connection(std::shared_ptr<tcp::socket> s) {
    asio::error_code ec;
    s->set_option(tcp::no_delay(true), ec);
    s->set_option(asio::socket_base::send_buffer_size(send_buffer_for(s->native_handle())), ec);
    s->set_option(asio::socket_base::keep_alive(true), ec);
    timeval one_second{1, 0};
    setsockopt(s->native_handle(), SOL_SOCKET, SO_SNDTIMEO, &one_second, sizeof one_second);
    setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &one_second, sizeof one_second);
    const auto remote = s->remote_endpoint(ec);
    if (ec) return close_socket(*s);
    const auto local = s->local_endpoint(ec);
    if (ec) return close_socket(*s);
    std::lock_guard<std::mutex> l(connections_lock_);
    int same = 0;
    for (auto& c : connections_) {
        asio::error_code e1, e2;
        if (c->remote_endpoint(e1).address() == remote.address() && c->local_endpoint(e2).address() == local.address() &&
            !e1 && !e2)
            ++same;
    }
    if (same >= 2) return close_socket(*s);
    connections_.push_back(std::move(s));
    connections_changed_.notify_all();
}

size_t send::connection_count() {
    std::lock_guard<std::mutex> l(connections_lock_);
    return connections_.size();
}

uint32_t send::next_random() { return uint32_t(random_()); }

bool send::operator()(const message& framed, std::pair<uint32_t, uint32_t> duration, completion_t completion) {
    {
        std::unique_lock<std::mutex> l(flight_lock_);
        flight_changed_.wait(l, [this] { return in_flight_ < max_in_flight; });
        ++in_flight_;
        ++unfinished_;
    }
    Processing::VYN::Plugins::Lib::memory::allocator<wrap_message> alloc(vyn::transport::pools::mtcp_wraps());
    auto w = std::allocate_shared<wrap_message>(alloc);
    w->completion = std::move(completion);
    w->failed = 1;  // until the worker takes it
    w->owner = this;
    w->msg = framed;
    w->duration = duration;
    asio::post(io_.context(), [this, w] { send_message(*w); });
    return connection_count() > 0;
}

bool send::write_packet(tcp::socket& s, send_details::send_message_t& p) {
    iovec iov[send_details::send_message_t::max_entries];
    std::copy(p.entries, p.entries + p.entry_count, iov);
    return write_all(s.native_handle(), iov, p.entry_count);
}

void send::send_message(wrap_message& w) {
    struct finished {
        send& s;
        ~finished() {
            std::lock_guard<std::mutex> l(s.flight_lock_);
            --s.unfinished_;
            s.flight_changed_.notify_all();
        }
    } on_return{*this};
    w.failed = 0;
    {
        std::lock_guard<std::mutex> l(flight_lock_);
        --in_flight_;
        flight_changed_.notify_all();
    }
    std::vector<std::shared_ptr<tcp::socket>> set;
    {
        std::lock_guard<std::mutex> l(connections_lock_);
        set = connections_;
    }
    if (set.empty() || !w.msg) {
        w.failed = 1;
        return;
    }
    const uint32_t packets = w.msg->packet_count;
    // What destruction still finds here goes out at once.
    const bool paced = !local_ && !draining_;
    const uint64_t window = paced ? send_details::pacing_window(w.duration.first, w.duration.second) : 0;
    const int64_t start = now_ticks();
    const uint64_t jitter = send_details::pacing_jitter(window, next_random() >> 16, packets);
    const size_t swap_with = next_random() % set.size();
    std::swap(set[0], set[swap_with]);
    size_t i = 0;
    uint64_t k = 0;
    std::vector<std::shared_ptr<tcp::socket>> dropped;
    for (send_details::send_message_t* p = w.msg.get(); p; p = p->next, ++k) {
        send_details::fill_header(*p, k == 0, sequence_++);
        if (window) precise_sleep_until(start + int64_t(jitter + send_details::packet_offset(window, k, packets)));
        for (;;) {
            if (i >= set.size()) i = 0;
            if (write_packet(*set[i], *p)) break;
            close_socket(*set[i]);
            dropped.push_back(set[i]);
            set.erase(set.begin() + long(i));
            if (set.empty()) break;
        }
        if (set.empty()) break;
        ++i;
    }
    {
        // Keep the set's order for the next message and drop failed sockets.
        std::lock_guard<std::mutex> l(connections_lock_);
        std::vector<std::shared_ptr<tcp::socket>> kept = set;
        for (auto& c : connections_)
            if (std::find(set.begin(), set.end(), c) == set.end() &&
                std::find(dropped.begin(), dropped.end(), c) == dropped.end())
                kept.push_back(c);  // came in while this message was written
        connections_ = std::move(kept);
    }
    if (set.empty()) {
        w.failed = 1;
        return;
    }
    bool idle;
    {
        std::lock_guard<std::mutex> l(flight_lock_);
        idle = in_flight_ == 0;
    }
    if (!local_ && idle)
        for (auto& c : set) {
            iovec iov{const_cast<uint8_t*>(framing::control_packet), framing::header_size};
            write_all(c->native_handle(), &iov, 1);
        }
}

}  // namespace VYN_tcp
