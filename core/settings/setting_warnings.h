#pragma once
// Mistakes in the settings (text that is not JSON, a key that names nothing,
// a value of the wrong type) are ignored as if the value were absent, and said:
// once per process each, on the standard error and in the log at warning level.
#include <string>
#include <string_view>

namespace Processing::VYN::Config {

// Queues one warning unless the same text was queued before in this process;
// a long one is cut to its start and its end.
void warn_setting(std::string text);

// Writes the queued warnings to the standard error and the log. Never called
// with the settings mutex held: logging reads the settings.
void say_setting_warnings();

// A value that is used but not as given (clamped, replaced by a default):
// "KEY" in SOURCE: WHAT. Said at once, as the other warnings.
class settings;
void warn_setting_value(const settings& store, std::string_view key, const std::string& what);

// Where a JSON text came from, as the warnings name it.
std::string config_file_source(const std::string& path);
inline constexpr std::string_view create_call_source = "the JSON text of a create call";
inline constexpr std::string_view environment_source = "the environment";

}  // namespace Processing::VYN::Config
