#pragma once
// The application list of vyn.networks.apps: entries {enable, name, path,
// args}, path and args Base64-encoded in the configuration.
#include <string>

#include "core/settings/setting_value.h"

namespace Processing::VYN::Config {

// Drops disabled entries and those without a name or an existing path,
// decodes path and args of the rest; refuses a list that keeps no entry.
bool check_networks_apps(std::string& text, setting_list* list);

}  // namespace Processing::VYN::Config
