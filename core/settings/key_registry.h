#pragma once
// The closed set of configuration keys with their types, defaults and checks.
#include <map>
#include <string>
#include <string_view>

#include "core/settings/setting_value.h"

namespace Processing::VYN::Config {

using registry_map = std::map<std::string, setting_value, std::less<>>;

// Every key, by byte-wise ascending name.
const registry_map& key_registry();

// The registry entry of a key, or the missing-key record (type none, empty).
const setting_value& registry_entry(std::string_view key);

// The record returned for a key that is not registered.
const setting_value& missing_key_record();

// True for keys whose readers take them only from the object's own JSON text
// or the default (the codec pass-through keys).
bool key_is_local(std::string_view key);

// True for keys whose readers take them only from the environment, the file
// or the default, never from a create call's JSON text (the log keys: the
// log is one for the whole process).
bool key_is_global(std::string_view key);

}  // namespace Processing::VYN::Config
