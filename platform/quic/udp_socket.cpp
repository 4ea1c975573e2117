/*
 * Opens one non-blocking UDP socket and moves packets through it. open settles the socket's family
 * in v6_; send relies on it to write IPv4 peers in mapped form, and receive turns mapped senders
 * back into plain IPv4, so callers see peers in their own family. send first tries one segmented
 * write and falls back to one datagram at a time, with segmenting_ remembering a kernel refusal
 * for later calls. open must have succeeded before send or receive, since both use fd_ unchecked.
 */
#include "platform/quic/udp_socket.h"

#include <netinet/udp.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef UDP_SEGMENT
// Supplies the Linux option number where the C library's headers do not define it.
#define UDP_SEGMENT 103
#endif

namespace qor_quic::details {

udp_socket::~udp_socket() {
    if (fd_ >= 0) ::close(fd_);
}

status udp_socket::open(const quic_addr& local, bool dual_stack) {
    quic_addr bind_to = local;
    v6_ = addr_is_ipv6(local) || (dual_stack && addr_is_unspecified(local));
    // bind needs an address of the socket's own family, so a differing one is rebuilt. Only the
    // port carries over; the zeroed address is the IPv6 wildcard.
    if (v6_ && local.family() != AF_INET6) {
        const uint16_t port = addr_port(local);
        bind_to = quic_addr{};
        bind_to.v6.sin6_family = AF_INET6;
        addr_set_port(bind_to, port);
    } else if (!v6_ && local.family() != AF_INET) {
        const uint16_t port = addr_port(local);
        bind_to = quic_addr{};
        bind_to.v4.sin_family = AF_INET;
        addr_set_port(bind_to, port);
    }
    fd_ = ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return status::internal_error;
    if (v6_) {
        const int off = 0;
        // Mapped IPv4 traffic needs this off, and the system's default may be on. It has to be set
        // before bind.
        setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    // Bursts of a whole congestion window arrive at once; the system's
    // default buffers would drop most of one. The forced sizes need
    // privileges and are simply refused without them.
    const int buffer = 8 << 20;
    // Asks for 8 MiB (8 << 20). The plain options are capped at the system's maximum instead of
    // being refused, so they still count when the forced ones fail.
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
    const socklen_t length = v6_ ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::bind(fd_, &bind_to.sa, length) != 0) {
        // errno is saved first because close may overwrite it.
        const int e = errno;
        ::close(fd_);
        // Back to -1, or the destructor would close a descriptor number that may belong to another
        // file by then.
        fd_ = -1;
        return e == EADDRINUSE ? status::address_in_use : status::internal_error;
    }
    socklen_t got = sizeof local_;
    local_ = quic_addr{};
    // Reads back what was really bound: after a request for port 0 this holds the port the system
    // chose.
    getsockname(fd_, &local_.sa, &got);
    return status::success;
}

namespace {

// IPv4 peers of an IPv6 socket are written as mapped addresses.
socklen_t to_socket_form(const quic_addr& to, bool v6, sockaddr_in6& mapped, const sockaddr*& out) {
    // The mapped form is ten zero bytes, two of 0xFF, then the four IPv4 bytes; the port is copied
    // as it is, already in network order. out may point into mapped or to, so both must outlive
    // its use.
    if (v6 && to.family() == AF_INET) {
        mapped = sockaddr_in6{};
        mapped.sin6_family = AF_INET6;
        mapped.sin6_port = to.v4.sin_port;
        mapped.sin6_addr.s6_addr[10] = 0xFF;
        mapped.sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(&mapped.sin6_addr.s6_addr[12], &to.v4.sin_addr, 4);
        out = reinterpret_cast<const sockaddr*>(&mapped);
        return sizeof mapped;
    }
    out = &to.sa;
    return to.family() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

}  // namespace

int udp_socket::send(const quic_addr& to, const uint8_t* data, size_t size, size_t segment) {
    sockaddr_in6 mapped;
    const sockaddr* address;
    const socklen_t address_length = to_socket_form(to, v6_, mapped, address);
    // A run that fits one segment is a single datagram and needs no segmented write.
    if (segmenting_ && size > segment) {
        iovec iov{const_cast<uint8_t*>(data), size};
        // The control message carries the segment size as a 16-bit number, and the kernel cuts the
        // buffer by it: 3000 bytes at 1200 leave as 1200, 1200 and 600. The alignment is needed
        // because the bytes are accessed as a cmsghdr.
        alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(uint16_t))] = {};
        msghdr m{};
        m.msg_name = const_cast<sockaddr*>(address);
        m.msg_namelen = address_length;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const uint16_t s = uint16_t(segment);
        std::memcpy(CMSG_DATA(c), &s, sizeof s);
        for (;;) {
            if (::sendmsg(fd_, &m, MSG_NOSIGNAL) >= 0) return 0;
            if (errno == EINTR) continue;
            if (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP) {
                // Later calls skip the attempt. The refused write sent nothing, so the loop below
                // sends the whole run.
                segmenting_ = false;  // this socket or path takes no segmented writes
                break;
            }
            // segmenting_ stays on here, since a shorter run may still fit.
            if (errno == EMSGSIZE) break;  // too much for one write: datagram by datagram
            return errno;  // full or unreachable: dropped, QUIC repairs it
        }
    }
    int refused = 0;
    // segment must be above zero when there is data, or at would never advance.
    for (size_t at = 0; at < size; at += segment) {
        const size_t n = size - at < segment ? size - at : segment;
        while (::sendto(fd_, data + at, n, MSG_NOSIGNAL, address, address_length) < 0) {
            if (errno == EINTR) continue;
            // The failed datagram is skipped and the following ones are still tried; with several
            // failures the last error is returned.
            refused = errno;
            break;
        }
    }
    return refused;
}

// A datagram longer than capacity is cut to it and the rest is lost. An empty datagram also
// returns 0, but fills from. error is written only on a real failure, so the caller clears it
// beforehand.
size_t udp_socket::receive(uint8_t* buffer, size_t capacity, quic_addr& from, int* error) {
    for (;;) {
        sockaddr_storage storage;
        socklen_t length = sizeof storage;
        const ssize_t n = ::recvfrom(fd_, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&storage), &length);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error && errno != EAGAIN && errno != EWOULDBLOCK) *error = errno;
            return 0;
        }
        from = quic_addr{};
        if (storage.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
            const uint8_t* b = v6->sin6_addr.s6_addr;
            static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
            // Undoes the mapping of to_socket_form, so an IPv4 peer compares equal whichever kind
            // of socket it came through.
            if (std::memcmp(b, prefix, 12) == 0) {
                from.v4.sin_family = AF_INET;
                from.v4.sin_port = v6->sin6_port;
                std::memcpy(&from.v4.sin_addr, b + 12, 4);
            } else {
                std::memcpy(&from.v6, v6, sizeof *v6);
            }
        } else {
            std::memcpy(&from.v4, &storage, sizeof(sockaddr_in));
        }
        return size_t(n);
    }
}

}  // namespace qor_quic::details
