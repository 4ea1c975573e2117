#pragma once
// Value checks of two keys, run when a value is loaded.
#include <netinet/in.h>

#include <string>

#include "core/settings/setting_value.h"

namespace Processing::VYN::Config {

// vyn.log.level: one of trace, debug, info, warning, error, critical
// (case-sensitive); "off", "print" and list values are refused.
bool valid_level(std::string& text, setting_list* list);

// vyn.networks.discovery: rewrites the text into "a.b.c.d[:port],..."; host
// names are resolved (IPv4) now, items that do not resolve in time are
// dropped, a port outside 1..65535 is left out. Always accepts.
bool normalise_discovery_servers(std::string& text, setting_list* list);

// Resolving one host name to its first IPv4 address.
using ipv4_resolver = bool (*)(const std::string& host, in_addr& address);
bool system_ipv4_resolver(const std::string& host, in_addr& address);

// Runs the resolver on a thread of its own and gives up after timeout_ms, so
// that a hanging name lookup cannot hold up the loading of the settings.
bool resolve_ipv4_within(const std::string& host, in_addr& address, int timeout_ms, ipv4_resolver resolver);

// How long one discovery server name may take to resolve.
inline constexpr int discovery_name_timeout_ms = 2000;

}  // namespace Processing::VYN::Config
