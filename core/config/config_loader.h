#pragma once
// Filling the global store: one configuration file found by a fixed search,
// then the environment variables named exactly like keys.
#include <memory>
#include <string>
#include <vector>

#include "core/settings/settings.h"

namespace Processing::VYN::Config {

inline constexpr const char* config_file_name = "vyn-config.v1.json";

// $VYN_CONFIG_DIR/, then "<home>/.vyn/" of the effective user, of the real
// user when different, and of $SUDO_UID; each with the file name appended.
std::vector<std::string> config_file_candidates();

// True when the file opened, whatever its content. Only strict JSON counts
// (no byte-order mark, comments or trailing commas); anything else adds nothing.
bool load_file(settings& store, const std::string& path);

// Reads the first of the paths that opens, and only that one; returns its
// path, empty when none opened.
std::string load_first_file(settings& store, const std::vector<std::string>& candidates);

// The first candidate that opens is the only one read; then the environment.
void load_global(settings& global);

// A store of the environment variables named like non-list keys, or null
// when none applied. Bools must be exactly "true" or "false"; ints read as
// std::stoi does.
std::unique_ptr<settings> environment_overrides();

}  // namespace Processing::VYN::Config
