#pragma once
// The address lists of the settings ("a.b.c.d[/bits]", comma-separated):
// entries that do not parse are left out, as before, and said once.
#include <string_view>
#include <vector>

#include "core/net/interfaces.h"

namespace Processing::VYN::Config {

class settings;

std::vector<address_mask> address_list_setting(const settings& store, std::string_view key);

}  // namespace Processing::VYN::Config
