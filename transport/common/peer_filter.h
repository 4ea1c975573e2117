#pragma once
// Which remote addresses a receiving transport takes data from: the sender's
// own addresses (its control connection's peer and any it announced). A
// sender on this machine may reach us from loopback or any of our own
// addresses, so those count as one.
#include <vector>

#include <asio/ip/address.hpp>

namespace vyn::transport {

class peer_filter {
public:
    peer_filter() = default;
    peer_filter(std::vector<asio::ip::address> peers, std::vector<asio::ip::address> own_addresses);
    // An empty filter allows nobody.
    bool allows(const asio::ip::address& remote) const;
    bool empty() const { return peers_.empty(); }

private:
    bool is_local(const asio::ip::address& a) const;
    std::vector<asio::ip::address> peers_;
    std::vector<asio::ip::address> own_;
};

}  // namespace vyn::transport
