#include "transport/udp/receive.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/threads/thread_naming.h"
#include "transport/scramble/packet_scrambler.h"

namespace VYN_multicast {

namespace {
using receive_details::allocate_packet;
using receive_details::release_packet;
using udp = asio::ip::udp;

constexpr int receive_buffer_bytes = 2097152;
// One reader per socket drains it in batches, so the datagrams of a socket
// reach the ring in the order they arrived; two readers on two threads would
// reorder them, and a datagram held back long enough falls behind the window.
// Batched reads per wake-up before the socket is waited for again.
constexpr int reads_per_wake = 4;
constexpr int64_t idle_wait_ns = 500000000;
constexpr auto ring_full_wait = std::chrono::milliseconds(20);
}  // namespace

receive::receive(const config_t& config, buffer_destination_t* destination,
                 receive_details::reassembly::diagnostic_hook hook)
    : adapters_(config.adapters),
      address_(config.address),
      port_(config.port),
      stream_id_(config.stream_id),
      destination_(destination),
      pool_user_(vyn::transport::pools::udp_receive_buffers()),
      window_(destination),
      hook_(std::move(hook)) {
    window_.set_diagnostic_hook(hook_);
    multicast_ = is_multicast(address_);
    if (!config.peers.empty()) {
        std::vector<asio::ip::address> own;
        for (auto& r : enumerate_interfaces()) own.push_back(r.address);
        peers_ = vyn::transport::peer_filter(config.peers, std::move(own));
    }
    if (!setup_sockets()) return;
    for (auto& s : sockets_)
        readers_.push_back(std::make_unique<reader>(s.get()));
    decoder_ = std::thread([this] { decode_thread(); });
    for (auto& r : readers_) arm(*r);
    failed_ = false;
}

receive::~receive() {
    io_.stop();
    // The decode thread answers control datagrams on the sockets: it ends
    // before they close.
    if (decoder_.joinable()) {
        recv_packet_t* end = allocate_packet();
        end->end_marker = true;
        while (!ring_.try_push(end)) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        queued_.signal();
        decoder_.join();
    }
    for (auto& s : sockets_) {
        asio::error_code ec;
        if (multicast_ && address_.is_v4()) {
            ip_mreq req{};
            req.imr_multiaddr.s_addr = htonl(address_.to_v4().to_uint());
            req.imr_interface.s_addr = htonl(INADDR_ANY);
            setsockopt(s->native_handle(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &req, sizeof req);
        }
        s->shutdown(udp::socket::shutdown_both, ec);
        s->close(ec);
    }
    readers_.clear();
}

receive::reader::reader(udp::socket* s) : socket(s) {
    for (int k = 0; k < datagrams_per_read; ++k) lend(k, allocate_packet());
}

receive::reader::~reader() {
    for (auto* p : buffers) release_packet(p);
}

void receive::reader::lend(int k, recv_packet_t* p) {
    buffers[k] = p;
    areas[k] = {p->datagram, wire::max_datagram};
    msghdr& mh = headers[k].msg_hdr;
    mh = msghdr{};
    mh.msg_name = p->source;
    mh.msg_iov = &areas[k];
    mh.msg_iovlen = 1;
}

void receive::diagnostic(const char* text) {
    if (hook_) hook_(text);
}

std::vector<udp::endpoint> receive::local_endpoints() const {
    std::vector<udp::endpoint> out;
    for (auto& s : sockets_) {
        asio::error_code ec;
        auto ep = s->local_endpoint(ec);
        if (!ec) out.push_back(ep);
    }
    return out;
}

bool receive::open_bound(const asio::ip::address& address, bool multicast) {
    auto s = std::make_unique<udp::socket>(io_.context());
    s->open(udp::v4());  // throws only when no socket can be made at all
    asio::error_code ec;
    const int fd = s->native_handle();
    if (multicast) {
        s->set_option(asio::socket_base::reuse_address(true), ec);
        if (ec) return false;
        // Without this a socket on 0.0.0.0:port gets every group any socket
        // of the host joined.
        int zero = 0;
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
    }
    // Linux caps SO_RCVBUF at net.core.rmem_max (often 208 KiB); a process
    // allowed to pass the cap gets the full 2 MiB.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer_bytes, sizeof receive_buffer_bytes) != 0)
        s->set_option(asio::socket_base::receive_buffer_size(receive_buffer_bytes), ec);
    s->bind(udp::endpoint(address, local_port_), ec);
    if (ec) return false;
    if (multicast) {
        ip_mreq req{};
        req.imr_multiaddr.s_addr = htonl(address_.to_v4().to_uint());
        req.imr_interface.s_addr = htonl(INADDR_ANY);
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) != 0) return false;
    }
    if (local_port_ == 0) {
        auto ep = s->local_endpoint(ec);
        local_port_ = ec ? 0 : ep.port();
    }
    s->non_blocking(true, ec);
    sockets_.push_back(std::move(s));
    return true;
}

bool receive::setup_sockets() {
    local_port_ = port_;
    if (multicast_) {
        if (!address_.is_v4()) return false;
        return open_bound(asio::ip::address_v4::any(), true);
    }
    auto records = enumerate_interfaces();
    if (!adapters_.empty()) records = interfaces_for_addresses(records, adapters_);
    records = select_interfaces(records);
    std::vector<asio::ip::address> addresses;
    if (records.size() >= 2 && !interfaces_share_a_name(records)) {
        addresses.push_back(asio::ip::address_v4::loopback());
        for (auto& r : records) addresses.push_back(r.address);
    } else {
        addresses.push_back(asio::ip::address_v4::any());
    }
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (!open_bound(addresses[i], false) && i == 0) break;
    }
    return !sockets_.empty();
}

void receive::arm(reader& r) {
    r.socket->async_wait(udp::socket::wait_read, [this, &r](const asio::error_code& ec) {
        if (ec) {
            if (ec != asio::error::operation_aborted) diagnostic("Socket receive error.");
            return;
        }
        on_readable(r);
    });
}

void receive::on_readable(reader& r) {
    const int fd = r.socket->native_handle();
    for (int round = 0; round < reads_per_wake;) {
        for (auto& h : r.headers) h.msg_hdr.msg_namelen = sizeof r.buffers[0]->source;
        const int n = recvmmsg(fd, r.headers, datagrams_per_read, MSG_TRUNC | MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            diagnostic("Socket receive error.");
            return;
        }
        queue_batch(r, n);
        if (n < datagrams_per_read) break;
        ++round;
    }
    arm(r);
}

// Queues the datagrams of one read and wakes the decoder once for all.
void receive::queue_batch(reader& r, int received) {
    int queued = 0;
    for (int k = 0; k < received; ++k) {
        recv_packet_t* p = r.buffers[k];
        const size_t n = r.headers[k].msg_len;
        // Datagrams shorter than a header, longer than any sender writes, of
        // another stream, or of a kind no sender uses are dropped here.
        if ((r.headers[k].msg_hdr.msg_flags & MSG_TRUNC) || n < wire::header_size || n > wire::max_datagram) continue;
        const header_t h = header_t::load(p->datagram);
        if (h.stream_id != stream_id_ || h.kind > wire::kind_control) continue;
        // A stranger who knows the stream id must not inject or resync it.
        if (!peers_.empty() && !source_allowed(*p)) continue;
        p->payload_length = uint32_t(n - wire::header_size);
        p->end_marker = false;
        if (!ring_.try_push(p)) {
            // The decoder must see what is queued before this one waits for room.
            queued_.signal(queued);
            queued = 0;
            if (!push_or_wait(p)) {
                diagnostic("Receiving messages to fast.");
                continue;
            }
        }
        ++queued;
        r.lend(k, allocate_packet());
    }
    queued_.signal(queued);
}

bool receive::push_or_wait(recv_packet_t* p) {
    if (ring_.try_push(p)) return true;
    // A full ring means the decoder is behind: waiting a little leaves later
    // datagrams in the socket's own buffer instead of dropping this one.
    const auto limit = std::chrono::steady_clock::now() + ring_full_wait;
    do {
        std::this_thread::yield();
        if (ring_.try_push(p)) return true;
    } while (std::chrono::steady_clock::now() < limit);
    return false;
}

void receive::decode_thread() {
    set_thread_name("vyn:udp-dec");
    bool stop = false;
    bool rebase = false;
    while (!stop) {
        if (!queued_.try_wait()) {
            if (!queued_.wait_for(idle_wait_ns)) {
                window_.flush_window(window_.base());
                queued_.wait();
                rebase = true;
            }
        }
        recv_packet_t* p = ring_.pop_wait();
        if (rebase && !p->end_marker) {
            window_.set_base(uint16_t((p->sequence() & 0xFFF0) - 112));
            rebase = false;
        }
        dispatch(p, stop);
    }
    recv_packet_t* p = nullptr;
    while (ring_.try_pop(p)) release_packet(p);
    window_.flush_window(0);
}

void receive::dispatch(recv_packet_t* p, bool& stop) {
    if (p->end_marker) {
        release_packet(p);
        stop = true;
    } else if (p->kind() < wire::kind_control) {
        window_.reassemble(p);
    } else {
        if (p->payload_length == 0) send_control_datagram(*p);
        release_packet(p);
    }
}

bool receive::source_allowed(const recv_packet_t& p) const {
    sockaddr_storage ss{};
    std::memcpy(&ss, p.source, sizeof p.source);
    if (ss.ss_family == AF_INET) {
        sockaddr_in sin;
        std::memcpy(&sin, &ss, sizeof sin);
        return peers_.allows(asio::ip::address_v4(ntohl(sin.sin_addr.s_addr)));
    }
    if (ss.ss_family == AF_INET6) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, &ss, sizeof sin6);
        asio::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), sin6.sin6_addr.s6_addr, b.size());
        return peers_.allows(asio::ip::address_v6(b));
    }
    return false;
}

void receive::send_control_datagram(const recv_packet_t& packet) {
    const auto* sa = reinterpret_cast<const sockaddr*>(packet.source);
    if (sa->sa_family != AF_INET) return;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(packet.source);
    for (auto& s : sockets_) {
        uint8_t d[wire::header_size];
        wire::make_control(d, stream_id_);
        vyn::transport::packet_scrambler::scramble(d, sizeof d, ntohs(sin->sin_port), 1);
        sendto(s->native_handle(), d, sizeof d, MSG_NOSIGNAL | MSG_DONTWAIT, sa, sizeof(sockaddr_in));
    }
}

}  // namespace VYN_multicast
