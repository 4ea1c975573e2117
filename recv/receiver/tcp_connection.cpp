/*
 * Runs one TCP connection to a sender: a thread of its own reads messages and passes them to the
 * owner, while messages for the sender are written by the calling thread. The constructor binds
 * the socket, connect() completes the connection and starts reader_main, and close() ends both.
 * The threads share socket_ and connected_; a failed read or write lowers connected_, and the
 * reader's last act is to pass the owner a null message.
 */
#include "recv/receiver/tcp_connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/messages/stream_buffer.h"
#include "core/net/address_parse.h"
#include "core/net/interfaces.h"
#include "core/net/path_buffers.h"
#include "core/settings/address_list_setting.h"
#include "core/settings/settings.h"
#include "core/threads/thread_naming.h"
#include "core/time/clocks.h"
#include "recv/receiver/received_message.h"
#include "transport/scramble/stream_scrambler.h"

namespace vyn::reference::recv {

namespace {

constexpr std::uint32_t loopback_ipv4 = 0x0100007Fu;  // 127.0.0.1, network order

sockaddr_in ipv4_address(std::uint32_t address, int port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(std::uint16_t(port));
    return a;
}

int bound_port(int fd) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
}

// A socket bound to a local port divisible by 3, or -1.
int make_bound_socket(std::uint32_t local) {
    // Sockets on unsuitable ports stay open until the search ends, so the system cannot hand out
    // the same port again.
    std::vector<int> held;
    int chosen = -1;
    int ask = 0;
    for (int attempt = 0; attempt < 24 && chosen < 0; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in a = ipv4_address(local, ask);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            ask = 0;
            continue;
        }
        int port = bound_port(fd);
        if (port > 0 && port % 3 == 0) {
            chosen = fd;
        } else {
            held.push_back(fd);
            // Asks next for the multiple of 3 just below: port 50000 leaves 2, so 49998 is tried.
            // If that is taken, bind fails and 0 gives the choice back to the system.
            ask = port > 3 ? port - port % 3 : 0;
        }
    }
    for (int fd : held) ::close(fd);
    return chosen;
}

}  // namespace

tcp_connection::tcp_connection(message_sink& owner, std::uint32_t remote_ipv4, int remote_port,
                               std::uint32_t local_ipv4)
    : owner_(owner), remote_ipv4_(remote_ipv4), remote_port_(remote_port) {
    socket_ = make_bound_socket(remote_ipv4 == loopback_ipv4 ? 0 : local_ipv4);
    // Before connecting: the window it offers is scaled to it then.
    if (socket_ >= 0) net::size_for_long_path(socket_, SO_RCVBUF);
}

tcp_connection::~tcp_connection() {
    close();
    if (reader_.joinable()) reader_.join();
}

bool tcp_connection::connect(bool* timed_out) {
    if (timed_out != nullptr) *timed_out = false;
    const int fd = socket_.load();
    if (fd < 0) return false;
    if (is_connected()) return true;
    // Non-blocking only while connecting, so that poll can limit the wait to 500 ms. `timed_out`
    // reports just that case; other failures leave it false.
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    sockaddr_in a = ipv4_address(remote_ipv4_, remote_port_);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, 500);
        if (r == 0) {
            if (timed_out != nullptr) *timed_out = true;
            return false;
        }
        if (r < 0 || !(p.revents & POLLOUT)) return false;
        // A failed attempt can make the socket writable too; SO_ERROR holds the real outcome.
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
    }
    // The timeouts set below work on a blocking socket only. Left non-blocking, recv would return
    // EAGAIN at once, which read_exact takes as a failure.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Half a second each way. An expiry lets the reader notice that the connection has ended; in
    // write_all, a send that moves nothing in that time ends it.
    timeval tv{0, 500000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int idle = 60, interval = 10;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    // Set before the thread starts, because reader_main leaves its loop at once when the
    // connection is not up.
    connected_.store(true, std::memory_order_release);
    reader_ = std::thread([this, fd] { reader_main(fd); });
    return true;
}

// Returns true only with all n bytes read; an orderly close by the peer, where recv gives 0,
// returns false.
bool tcp_connection::read_exact(int fd, std::uint8_t* buffer, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::int64_t began = now_ticks();
        const ssize_t r = ::recv(fd, buffer + done, n - done, 0);
        if (r > 0) {
            done += std::size_t(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        // The receive timeout expiring: the sender is quiet, not gone.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && now_ticks() - began > 1000000 &&
            is_connected())
            continue;
        return false;
    }
    return true;
}

void tcp_connection::reader_main(int fd) {
    set_thread_name("vynr:conn");
    std::uint8_t header[wire_header_bytes];
    stream_buffer* m = nullptr;
    while (fd >= 0 && is_connected()) {
        if (!read_exact(fd, header, sizeof header)) break;
        // A header past the limits ends the connection before anything is
        // allocated for it.
        m = make_received_message(header, receive_payload_pool(load_le16(header + 2)));
        if (m == nullptr || !is_connected()) break;
        const auto f = wire_header_fields::read(header);
        if (!read_exact(fd, m->type_header(), f.type_header_size)) break;
        if (f.payload_size != 0 && !read_exact(fd, m->segment_data(0), f.payload_size)) break;
        // A message that cannot be unscrambled is dropped without ending the connection: its bytes
        // have been read in full, so the next header follows.
        if (transport::unscramble_message(*m)) owner_.on_message(m, receive_single_tcp);
        m->release();
        m = nullptr;
    }
    if (m != nullptr) m->release();
    connected_.store(false, std::memory_order_release);
    owner_.on_message(nullptr, receive_single_tcp);
}

bool tcp_connection::write_all(const std::uint8_t* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const int fd = socket_.load();
        if (fd < 0 || !is_connected()) return false;
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which
        // by default ends the process.
        const ssize_t r = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            connected_.store(false, std::memory_order_release);
            return false;
        }
        done += std::size_t(r);
    }
    return true;
}

// Scrambles the caller's message in place, then writes it in up to three parts. No lock is taken
// here, so calls on one connection must not overlap, or their parts would mix.
bool tcp_connection::send_message(stream_buffer& message) {
    transport::scramble_message(message);
    const auto f = message.header();
    if (!write_all(message.wire_header(), wire_header_bytes)) return false;
    if (!write_all(message.type_header(), f.type_header_size)) return false;
    if (f.payload_size != 0 && !write_all(message.segment_data(0), f.payload_size)) return false;
    return true;
}

// exchange gives the descriptor to just one caller, so it is closed once, and shutdown wakes a
// reader blocked in recv. On the reader's own thread the join is skipped, as a thread cannot join
// itself; the destructor joins then.
void tcp_connection::close() {
    const int fd = socket_.exchange(-1);
    connected_.store(false, std::memory_order_release);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        // The reader may still be inside recv on this descriptor: it is
        // closed only after the reader has ended.
        if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
        ::close(fd);
    }
}

int tcp_connection::local_port() const {
    const int fd = socket_.load();
    return fd < 0 ? -1 : bound_port(fd);
}

bool tcp_connection::multicast_allowed(const Processing::VYN::Config::settings& store,
                                       const std::vector<interface_record>& local) const {
    if (!store.get_bool("vyn.multicast.recv.enable")) return false;
    const std::uint32_t remote = ntohl(remote_ipv4_);
    if ((remote >> 24) == 127) return false;
    // This host's own addresses are ruled out over the whole list first; the subnet loop below
    // would accept them as part of their own subnet.
    for (const auto& r : local) {
        if (!r.address.is_v4() || !r.netmask.is_v4()) continue;
        if (r.address.to_v4().to_uint() == remote) return false;
    }
    for (const auto& r : local) {
        if (!r.address.is_v4() || !r.netmask.is_v4()) continue;
        const std::uint32_t a = r.address.to_v4().to_uint(), mask = r.netmask.to_v4().to_uint();
        // Equal network bits give 0. With mask 0xFFFFFF00, 0x0A00010A and 0x0A00014D differ by
        // 0x47, which the mask clears; 0x0A00024D leaves 0x300 and does not match.
        if (((a ^ remote) & mask) == 0) return true;
    }
    using Processing::VYN::Config::address_list_setting;
    // Subnets from the settings are tried last; a mask of 0 there admits any remote that got this
    // far.
    for (const auto& [address, mask] : address_list_setting(store, "vyn.multicast.recv.subnets")) {
        if (!address.is_v4() || !mask.is_v4()) continue;
        if (((address.to_v4().to_uint() ^ remote) & mask.to_v4().to_uint()) == 0) return true;
    }
    return false;
}

}  // namespace vyn::reference::recv
