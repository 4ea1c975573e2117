#pragma once
// The descriptors of one multicast-DNS connection: a UDP socket on port 5353
// joined to 224.0.0.251 on each interface, a timer and a netlink socket that
// reports address and link changes, all in one epoll set.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyn::dnssd {

inline constexpr uint16_t mdns_port = 5353;
inline constexpr uint32_t mdns_group = 0xE00000FBu;  // 224.0.0.251, host order

struct mdns_interface {
    uint32_t index = 0;
    uint32_t address = 0;  // network order
    uint32_t netmask = 0;  // network order
    std::string name;
};

// IPv4 interfaces that are up and can carry multicast, one entry per index
// (its first address).
std::vector<mdns_interface> list_multicast_interfaces();
// Every IPv4 address of this host (network order), loopback included.
std::vector<uint32_t> list_host_addresses();

class mdns_sockets {
public:
    mdns_sockets() = default;
    ~mdns_sockets();
    mdns_sockets(const mdns_sockets&) = delete;
    mdns_sockets& operator=(const mdns_sockets&) = delete;

    // The epoll set, timer and netlink socket; false when the set or the timer
    // cannot be made (the netlink socket is optional).
    bool open_control();
    int epoll_fd() const { return epoll_; }

    // The UDP socket: reuse of address and port, 1 MiB buffers, multicast
    // loop on, only joined groups delivered, arrival interface reported.
    bool open_udp();
    void close_udp();
    bool udp_open() const { return udp_ >= 0; }
    bool join(const mdns_interface& itf);
    void leave(const mdns_interface& itf);

    // One datagram to 224.0.0.251:5353 out of the interface; false on failure.
    bool send(const mdns_interface& itf, const uint8_t* data, size_t size);

    enum class receive_result { datagram, empty, failed };
    receive_result receive(uint8_t* buffer, size_t capacity, size_t& size, uint32_t& interface_index,
                           uint32_t& source_network_order, uint16_t& source_port);

    // Arms the timer for a monotonic deadline (past deadlines fire at once).
    void arm(std::chrono::steady_clock::time_point deadline);
    // Drains the timer; true when it had fired.
    bool take_timer();
    // Drains the netlink socket; true when a link or address changed.
    bool take_netlink();

    // Tests: the next receive fails as a broken socket would.
    void fail_next_receive() { fail_next_ = true; }

private:
    int epoll_ = -1;
    int timer_ = -1;
    int netlink_ = -1;
    int udp_ = -1;
    bool fail_next_ = false;
};

}  // namespace vyn::dnssd
