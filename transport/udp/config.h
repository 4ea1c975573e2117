#pragma once
// What a UDP sender or receiver is made with.
#include <cstdint>
#include <vector>

#include <asio/ip/address.hpp>

#include "core/net/interfaces.h"

namespace VYN_multicast {

struct config_t {
    asio::ip::address address;           // receiver (unicast) or group (multicast)
    uint16_t port = 0;
    uint32_t stream_id = 0;
    std::vector<address_mask> adapters;  // local interfaces to use; empty: all
    uint8_t hops = 0;                    // multicast time to live (sender)
    // Sender: the receiver's own addresses (the peer of its control
    // connection and the addresses it announced). Answers from anywhere
    // else never become destinations. Empty: `address` alone.
    // Receiver: the sender's addresses; datagrams from anywhere else are
    // dropped before reassembly. Empty: every source is taken.
    std::vector<asio::ip::address> peers;
};

// IPv4 224-239 or IPv6 ff00::/8.
inline bool is_multicast(const asio::ip::address& a) { return a.is_multicast(); }
inline bool is_loopback(const asio::ip::address& a) { return a.is_loopback(); }

}  // namespace VYN_multicast
