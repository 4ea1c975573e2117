#pragma once
// What plug-in loading asks of the process and the system: user ids, the
// "SUDO_UID" variable, home folders, whether the process runs with raised
// privileges, the loader's search folders and the built-in plug-in list.
// Tests install their own so that each case gets its own home folder.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Processing::VYN::plugins {

struct plugin_environment {
    std::function<uid_t()> effective_uid;
    std::function<uid_t()> real_uid;
    std::function<std::optional<std::string>()> sudo_uid;  // the variable's text, when set
    std::function<std::optional<std::string>(uid_t)> home_of;  // none: no entry or an empty one
    // Set-user-id and the like: LD_LIBRARY_PATH is then not searched.
    std::function<bool()> raised_privileges;
    std::function<std::optional<std::string>()> library_path;  // LD_LIBRARY_PATH
    std::vector<std::string> system_library_folders;
    // (name, library) pairs tried after the list file's plug-ins.
    std::vector<std::pair<std::string, std::string>> builtin_plugins;
};

// The process's own environment.
plugin_environment system_plugin_environment();

// The environment the next host loads with: the installed one, else the system's.
plugin_environment current_plugin_environment();
// Tests: replace it (none: back to the system's).
void install_plugin_environment(std::optional<plugin_environment> environment);

// The home folders to look in, in order (effective user, real user when it
// differs, "SUDO_UID"'s user); a folder may appear twice.
std::vector<std::string> plugin_home_folders(const plugin_environment& environment);

}  // namespace Processing::VYN::plugins
