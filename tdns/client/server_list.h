#pragma once
// The discovery servers a text names ("host[:port]" entries separated by
// commas; default port 5959). Entries with an all-zero address or port 0
// are not usable.
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>

namespace Processing::VYN::Config {
class settings;
}

namespace vyn::tdns {

inline constexpr uint16_t default_server_port = 5959;

// url_address when it is not empty, else "vyn.networks.discovery" through a
// store made from config_json.
std::string server_list_text(const char* url_address, const char* config_json);
// As above with a store the caller made.
std::string server_list_text(const char* url_address, const Processing::VYN::Config::settings& store);
// Every distinct usable endpoint, IPv4 first, then by address and port
// (advertisers; the finders read the list the same way).
std::vector<asio::ip::tcp::endpoint> usable_servers(const std::string& list);
// The first usable entry in list order (listeners).
std::optional<asio::ip::tcp::endpoint> first_usable_server(const std::string& list);

}  // namespace vyn::tdns
