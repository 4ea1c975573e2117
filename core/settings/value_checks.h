#pragma once
// Value checks of two keys, run when a value is loaded.
#include <string>

#include "core/settings/setting_value.h"

namespace Processing::VYN::Config {

// vyn.log.level: one of trace, debug, info, warning, error, critical
// (case-sensitive); "off", "print" and list values are refused.
bool valid_level(std::string& text, setting_list* list);

// vyn.networks.discovery: rewrites the text into "a.b.c.d[:port],..."; host
// names are resolved (IPv4) now, items that do not resolve are dropped, a
// port outside 1..65535 is left out. Always accepts.
bool normalise_discovery_servers(std::string& text, setting_list* list);

}  // namespace Processing::VYN::Config
