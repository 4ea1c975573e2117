/*
 * Turns the settings store into one plain sender_config and builds the name under which a source
 * is shown. Settings that belong to a transport are read only when that transport is on, and
 * otherwise keep their defaults. A multicast prefix and mask are judged as a pair: if either is
 * unusable, both give way to the registered defaults and a warning is issued. The naming functions
 * are independent of the store and work on the text they are given.
 */
#include "send/sender/sender_config.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/names/name_builder.h"
#include "core/net/address_parse.h"
#include "core/settings/address_list_setting.h"
#include "core/settings/list_helpers.h"
#include "core/settings/setting_warnings.h"
#include "core/settings/settings.h"
#include "core/system/process_info.h"
#include "discovery/finder_tdns.h"

namespace vyn::reference::send {
namespace {

using Processing::VYN::Config::host_name;
using Processing::VYN::Config::key_supported;
using Processing::VYN::Config::settings;

// IPv6 is tried first, then IPv4. Text that is neither leaves out untouched, so the caller must
// look at the result.
bool parse_address(const std::string& text, asio::ip::address& out) {
    asio::error_code ec;
    const auto v6 = asio::ip::make_address_v6(text, ec);
    if (!ec) {
        out = v6;
        return true;
    }
    const auto v4 = asio::ip::make_address_v4(text, ec);
    if (ec) return false;
    out = v4;
    return true;
}

// Only an IPv4 multicast prefix with a contiguous IPv4 mask makes a network;
// IPv6 forms are treated as invalid.
bool valid_network(const asio::ip::address& prefix, const asio::ip::address& mask) {
    if (!prefix.is_v4() || !mask.is_v4()) return false;
    const uint32_t p = prefix.to_v4().to_uint();
    const uint32_t m = mask.to_v4().to_uint();
    // The first octet of an IPv4 multicast address lies between 224 and 239.
    if ((p >> 24) < 224 || (p >> 24) > 239) return false;
    if (m == 0 || m == 0xFFFFFFFFu) return false;
    // For 0xFFFF0000 the terms are 0x0000FFFF and 0x00010000, which share no bit, so it passes.
    // For 0xFF00FF00 they are 0x00FF00FF and 0x00FF0100, which overlap, so the gap is caught.
    return (~m & (0u - m)) == 0;  // one-bits contiguous from the top
}

}  // namespace

bool multicast_network_of(const std::string& prefix_text, const std::string& mask_text, asio::ip::address& network,
                          asio::ip::address& netmask) {
    asio::ip::address prefix, mask;
    const bool valid =
        parse_address(prefix_text, prefix) && parse_address(mask_text, mask) && valid_network(prefix, mask);
    // Both halves are replaced even if one was good, since a prefix from one source and a mask
    // from another need not fit together. The registered values must be IPv4, because to_v4 below
    // throws on anything else.
    if (!valid) {
        parse_address(settings::registry_value("vyn.multicast.send.netprefix"), prefix);
        parse_address(settings::registry_value("vyn.multicast.send.netmask"), mask);
    }
    network = asio::ip::address_v4(prefix.to_v4().to_uint() & mask.to_v4().to_uint());
    netmask = mask;
    return valid;
}

sender_config read_sender_config(const settings& store, const char* groups, bool routing) {
    sender_config c;
    // An empty group text counts the same as null and falls back to the setting.
    c.groups = groups && *groups ? std::string(groups) : store.get_string("vyn.groups.send");
    c.machine_name = store.get_string("vyn.machinename");
    if (!routing) {
        c.tcp_enabled = store.get_bool("vyn.tcp.send.enable");
        c.unicast_enabled = store.get_bool("vyn.unicast.send.enable");
        // The setting alone is not enough here; the key must also be reported as supported.
        c.rudp_enabled = store.get_bool("vyn.rudp.send.enable") && key_supported("vyn.rudp.send.enable");
        c.multicast_enabled = store.get_bool("vyn.multicast.send.enable");
    }
    c.send_metadata = store.get_string("vyn.send.metadata");
    if (c.tcp_enabled) c.tcp_congestion_control = store.get_bool("vyn.tcp.send.congestion_control");
    if (c.unicast_enabled) c.unicast_congestion_control = store.get_bool("vyn.unicast.send.congestion_control");
    if (c.multicast_enabled) {
        c.multicast_congestion_control = store.get_bool("vyn.multicast.send.congestion_control");
        const std::string& prefix = store.get_string("vyn.multicast.send.netprefix");
        const std::string& mask = store.get_string("vyn.multicast.send.netmask");
        if (!multicast_network_of(prefix, mask, c.multicast_network, c.multicast_netmask))
            Processing::VYN::Config::warn_setting_value(
                store, "vyn.multicast.send.netprefix",
                "\"" + prefix + "\" with vyn.multicast.send.netmask \"" + mask + "\" (from " +
                    store.source_of("vyn.multicast.send.netmask") +
                    ") is not an IPv4 multicast network with a contiguous mask; the sender takes its groups from " +
                    settings::registry_value("vyn.multicast.send.netprefix") + " with " +
                    settings::registry_value("vyn.multicast.send.netmask") + " instead");
        c.multicast_ttl = store.get_int("vyn.multicast.send.ttl");
    }
    c.discovery_servers = vyn::reference::mdns::discovery_servers_of(store.get_string("vyn.networks.discovery"));
    c.allowed_adapters =
        adapter_addresses(Processing::VYN::Config::address_list_setting(store, "vyn.adapters.allowed"));
    // Negative values become 0 before the unsigned cast. Otherwise -1 would turn into 4294967295
    // and each compressed frame would count as small enough to copy.
    c.copy.max_copy_size = uint32_t(std::max(store.get_int("vyn.embedded.send.max_copy_size"), 0));
    c.copy.always_copy = store.get_bool("vyn.embedded.send.always_copy");
    c.codec = Processing::VYN::Codecs::read_tqc_settings(store);
    return c;
}

// A configured name is upper-cased but the host name keeps its case. Parentheses are dropped
// because they set off the source name in the full form: "Cam(1)" becomes "CAM1".
std::string source_machine_part(const std::string& machine_name) {
    std::string part;
    if (!machine_name.empty()) {
        part = machine_name.substr(0, 255);
        // The cast matters for bytes above 127: toupper is undefined for negative values other
        // than EOF.
        for (char& ch : part) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    } else {
        part = host_name().substr(0, 255);
    }
    part.erase(std::remove_if(part.begin(), part.end(), [](char ch) { return ch == '(' || ch == ')'; }), part.end());
    return part;
}

std::string full_source_name(const std::string& machine_name, const std::string& name) {
    std::string full = source_machine_part(machine_name) + " (" + name + ")";
    // The limit counts bytes of the finished string, machine part included.
    if (full.size() > max_source_name_bytes) full.resize(max_source_name_bytes);
    return full;
}

}  // namespace vyn::reference::send
