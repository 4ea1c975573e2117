#pragma once
// Names of this process and machine.
#include <string>

namespace Processing::VYN::Config {

class settings;

// The program's short name; bytes outside printable ASCII become '_'.
std::string process_name();

// The host name, upper-cased.
std::string host_name();

// vyn.machinename from the store (full lookup order) upper-cased, else the
// host name; '(' and ')' removed. Without a store the global one is used.
std::string machine_name(const settings& store);
std::string machine_name();

// Whether the running kernel release is at least major.minor.patch.
bool os_at_least(int major, int minor, int patch);

// Whether a key's feature exists on this system: true for every key here.
bool key_supported(const std::string& key);

}  // namespace Processing::VYN::Config
