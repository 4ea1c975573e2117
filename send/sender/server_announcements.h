#pragma once
// A sender's announcements to the discovery servers it is configured with:
// one plain announcement per distinct server, kept until the sender goes.
// The objects are held here, keyed by the sender.
#include <cstdint>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>

namespace vyn::reference::send {

// The address is left unspecified: the server fills in the one it sees.
void announce_to_discovery_servers(const void* key, const std::vector<asio::ip::tcp::endpoint>& servers,
                                   const std::string& full_name, uint16_t port, const std::vector<std::string>& groups,
                                   const std::string& metadata);
// Closes them, last first.
void withdraw_from_discovery_servers(const void* key);
// How many a sender holds.
size_t discovery_announcement_count(const void* key);

}  // namespace vyn::reference::send
