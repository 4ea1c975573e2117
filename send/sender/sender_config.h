#pragma once
// Everything a sender reads from its settings when it is made.
#include <cstdint>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include "core/net/interfaces.h"
#include "send/video_compressor/tqc_settings.h"

namespace Processing::VYN::Config {
class settings;
}

namespace vyn::reference::send {

struct embedded_copy_settings {
    bool always_copy = false;
    uint32_t max_copy_size = 0;
};

struct sender_config {
    std::string machine_name;
    std::string send_metadata;
    std::string groups;  // the group text in force
    bool tcp_enabled = false;
    bool tcp_congestion_control = false;
    bool unicast_enabled = false;
    bool unicast_congestion_control = false;
    bool rudp_enabled = false;
    bool multicast_enabled = false;
    bool multicast_congestion_control = false;
    int32_t multicast_ttl = 0;
    asio::ip::address multicast_network;
    asio::ip::address multicast_netmask;
    std::vector<asio::ip::tcp::endpoint> discovery_servers;
    std::vector<address_mask> allowed_adapters;
    embedded_copy_settings copy;
    Processing::VYN::Codecs::tqc_settings codec;
};

// groups: the application's group text, or null. Routing senders read no
// transport key and keep every transport off.
sender_config read_sender_config(const Processing::VYN::Config::settings& store, const char* groups, bool routing);

// The multicast network of a prefix and mask text; invalid pairs fall back
// to 239.255.0.0 / 255.255.0.0 (false).
bool multicast_network_of(const std::string& prefix, const std::string& mask, asio::ip::address& network,
                          asio::ip::address& netmask);

// "MACHINE (name)": the configured machine name upper-cased, or the host
// name, without parentheses.
std::string full_source_name(const std::string& machine_name, const std::string& name);
// The machine part alone.
std::string source_machine_part(const std::string& machine_name);

}  // namespace vyn::reference::send
