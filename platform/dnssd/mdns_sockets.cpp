/*
 * Owns the descriptors behind multicast DNS on Linux and wraps the system calls on them. The
 * control side (epoll set, timer, netlink socket) is opened first, because the UDP socket joins
 * the epoll set only if that set already exists. Interfaces from the listing function are then
 * joined one by one, and datagrams go out and come in tagged with an interface index. The UDP
 * socket can be closed and reopened on its own while the control descriptors stay. Calls on the
 * descriptors do not block, so the caller waits on the epoll descriptor and then drains what is
 * ready.
 */
#include "platform/dnssd/mdns_sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace vyn::dnssd {
namespace {

// Resetting to -1 makes a second close do nothing, so a descriptor number the system has since
// reused is not closed by mistake.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Registration is level-triggered: the descriptor keeps waking the epoll set until it has been
// drained.
void watch(int epoll, int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
}

// Join and leave build the same request here, so a leave names the same group and interface as its
// join. Linux goes by the index when it is non-zero.
ip_mreqn membership(const mdns_interface& itf) {
    ip_mreqn m{};
    m.imr_multiaddr.s_addr = htonl(mdns_group);
    m.imr_address.s_addr = itf.address;
    m.imr_ifindex = static_cast<int>(itf.index);
    return m;
}

// A message of one buffer with a peer address and room for control data.
msghdr one_buffer(sockaddr_in* peer, iovec* iov, void* control, size_t control_size) {
    // The header only points at the caller's peer, iovec and control buffer, so they must outlive
    // the system call. The peer is the destination when sending and is filled with the sender when
    // receiving.
    msghdr msg{};
    msg.msg_name = peer;
    msg.msg_namelen = sizeof *peer;
    msg.msg_iov = iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = control_size;
    return msg;
}

}  // namespace

// Returns an empty list when the system query fails, which looks the same as having no usable
// interface.
std::vector<mdns_interface> list_multicast_interfaces() {
    std::vector<mdns_interface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* p = list; p; p = p->ifa_next) {
        // Entries without an address carry a null ifa_addr, so that test must come before the
        // family is read.
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !p->ifa_name) continue;
        if (!(p->ifa_flags & IFF_UP) || !(p->ifa_flags & IFF_MULTICAST)) continue;
        // Zero means the name no longer maps to an interface, for instance one removed since the
        // list was taken.
        const unsigned index = ::if_nametoindex(p->ifa_name);
        if (index == 0) continue;
        // getifaddrs gives one entry per address, so an interface with two IPv4 addresses appears
        // twice; the later one is dropped.
        bool seen = false;
        for (const auto& e : out) seen = seen || e.index == index;
        if (seen) continue;
        mdns_interface itf;
        itf.index = index;
        itf.address = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr;
        if (p->ifa_netmask) itf.netmask = reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr.s_addr;
        itf.name = p->ifa_name;
        out.push_back(std::move(itf));
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<uint32_t> list_host_addresses() {
    std::vector<uint32_t> out{htonl(INADDR_LOOPBACK)};
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* p = list; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
        const uint32_t a = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr;
        bool seen = false;
        for (uint32_t e : out) seen = seen || e == a;
        if (!seen) out.push_back(a);
    }
    ::freeifaddrs(list);
    return out;
}

// UDP goes first because closing it also removes it from the epoll set, which must still be open.
mdns_sockets::~mdns_sockets() {
    close_udp();
    close_fd(netlink_);
    close_fd(timer_);
    close_fd(epoll_);
}

// Call once per object, since descriptors from an earlier call are not closed. After a false
// return, whatever did open stays in the members until the destructor closes it.
bool mdns_sockets::open_control() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll_ < 0 || timer_ < 0) return false;
    watch(epoll_, timer_);
    netlink_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    // Without netlink the connection still works; the member stays -1 and take_netlink then
    // reports no change.
    if (netlink_ >= 0) {
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
        if (::bind(netlink_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) close_fd(netlink_);
        else watch(epoll_, netlink_);
    }
    return true;
}

// Closes the previous socket first, so it also serves to reopen. Group memberships belong to the
// old socket and vanish with it, so each interface must be joined again afterwards.
bool mdns_sockets::open_udp() {
    close_udp();
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (udp_ < 0) return false;
    const int one = 1, zero = 0, buffer = 1 << 20, ttl = 255;
    ::setsockopt(udp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(udp_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    ::setsockopt(udp_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(udp_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(udp_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    ::setsockopt(udp_, IPPROTO_IP, IP_MULTICAST_LOOP, &one, sizeof one);
    ::setsockopt(udp_, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
    ::setsockopt(udp_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(udp_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    // The reuse options have to be set before this bind, or it fails when another responder on the
    // host already holds the port.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(mdns_port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(udp_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        close_fd(udp_);
        return false;
    }
    if (epoll_ >= 0) watch(epoll_, udp_);
    return true;
}

// The explicit removal matters if the descriptor was duplicated, as after a fork: closing one copy
// alone would leave the registration in the epoll set.
void mdns_sockets::close_udp() {
    if (udp_ >= 0 && epoll_ >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, udp_, nullptr);
    close_fd(udp_);
}

bool mdns_sockets::join(const mdns_interface& itf) {
    if (udp_ < 0) return false;
    ip_mreqn m = membership(itf);
    // EADDRINUSE means the socket is already a member on that interface, so joining twice counts
    // as success.
    return ::setsockopt(udp_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0 || errno == EADDRINUSE;
}

void mdns_sockets::leave(const mdns_interface& itf) {
    if (udp_ < 0) return;
    ip_mreqn m = membership(itf);
    ::setsockopt(udp_, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
}

bool mdns_sockets::send(const mdns_interface& itf, const uint8_t* data, size_t size) {
    if (udp_ < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(mdns_port);
    to.sin_addr.s_addr = htonl(mdns_group);
    // The control buffer carries the outgoing interface and source address with this one datagram,
    // so the socket's default multicast interface need not be switched between sends.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // iovec has no const form; sendmsg only reads the data.
    iovec iov{const_cast<uint8_t*>(data), size};
    msghdr msg = one_buffer(&to, &iov, control, sizeof control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(itf.index);
    info.ipi_spec_dst.s_addr = itf.address;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    for (;;) {
        // A full send buffer fails with EAGAIN and returns false at once; only an interrupted call
        // is repeated.
        const ssize_t n = ::sendmsg(udp_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return true;
        if (errno != EINTR) return false;
    }
}

mdns_sockets::receive_result mdns_sockets::receive(uint8_t* buffer, size_t capacity, size_t& size,
                                                   uint32_t& interface_index, uint32_t& source,
                                                   uint16_t& source_port) {
    // The output arguments are meaningful only when the result is a datagram. A closed socket
    // reads as empty, not as failed.
    if (udp_ < 0) return receive_result::empty;
    if (fail_next_) {
        fail_next_ = false;
        return receive_result::failed;
    }
    sockaddr_in from{};
    alignas(cmsghdr) char control[256];
    iovec iov{buffer, capacity};
    msghdr msg = one_buffer(&from, &iov, control, sizeof control);
    ssize_t n;
    do n = ::recvmsg(udp_, &msg, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? receive_result::empty : receive_result::failed;
    // Stays 0, which is no valid interface index, if the kernel attached no packet information.
    interface_index = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            interface_index = static_cast<uint32_t>(info.ipi_ifindex);
        }
    }
    // A datagram cut short by the buffer is as good as malformed: size 0.
    size = (msg.msg_flags & MSG_TRUNC) ? 0 : static_cast<size_t>(n);
    // The address stays in network order, as in mdns_interface, while the port is converted to
    // host order and can be compared with mdns_port.
    source = from.sin_addr.s_addr;
    source_port = ntohs(from.sin_port);
    return receive_result::datagram;
}

// One-shot: each call replaces the previous deadline, and the timer does not repeat.
void mdns_sockets::arm(std::chrono::steady_clock::time_point deadline) {
    if (timer_ < 0) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    itimerspec spec{};
    // The steady clock is CLOCK_MONOTONIC here; a deadline at or before the
    // epoch still needs a non-zero value to arm the timer.
    const long long at = ns > 0 ? ns : 1;
    // A deadline of 2,500,000,000 ns becomes 2 s and 500,000,000 ns; tv_nsec must stay below one
    // second or the call is rejected.
    spec.it_value.tv_sec = at / 1000000000;
    spec.it_value.tv_nsec = at % 1000000000;
    ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

// Reading the 8-byte expiry count also clears the readable state. If the timer has not fired, the
// non-blocking read fails and the result is false.
bool mdns_sockets::take_timer() {
    uint64_t expirations = 0;
    return timer_ >= 0 && ::read(timer_, &expirations, sizeof expirations) == sizeof expirations;
}

// Messages are not parsed; any arrival counts as a change, and a burst is reported as one.
bool mdns_sockets::take_netlink() {
    if (netlink_ < 0) return false;
    bool changed = false;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(netlink_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            changed = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // ENOBUFS: messages were lost, so something changed.
        if (n < 0 && errno == ENOBUFS) {
            changed = true;
            continue;
        }
        return changed;
    }
}

}  // namespace vyn::dnssd
