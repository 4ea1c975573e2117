/*
 * Gathers what plug-in loading needs to know about the process, as a set of callable queries and
 * lists. The system version asks the real user ids, variables, account database and auxiliary
 * vector; an installed one, kept behind a mutex, takes its place when present. The home folder
 * search uses only the queries of the environment it is given, so it works alike with both.
 */
#include "plugins/plugin_environment.h"

#include <pwd.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace Processing::VYN::plugins {
namespace {

std::optional<std::string> account_home(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    // Doubles the buffer while the entry does not fit. From 16384 bytes, six doublings reach the
    // limit of 1 MiB, after which ERANGE counts as no entry.
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] == 0) return std::nullopt;
        // Copied here because pw_dir points into the local buffer.
        return std::string(entry.pw_dir);
    }
}

// A variable set to nothing gives an empty string, and only an unset one gives none.
std::optional<std::string> variable(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

#if defined(__x86_64__)
constexpr const char* triplet = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr const char* triplet = "aarch64-linux-gnu";
#else
// With no triplet, system_plugin_environment leaves out the three folders that are built from it.
constexpr const char* triplet = "";
#endif

std::mutex& installed_lock() {
    static std::mutex m;
    return m;
}
std::optional<plugin_environment>& installed() {
    static std::optional<plugin_environment> e;
    return e;
}

// Leading decimal digits of the text, when they fit a user id.
std::optional<uid_t> leading_uid(const std::string& text) {
    // "1000x" gives 1000, while an empty text, "-5" or " 7" gives none.
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit keeps v far from overflowing. With a 32-bit uid_t, 4294967295
        // still passes and 4294967296 gives none.
        if (v > static_cast<unsigned long long>(static_cast<uid_t>(-1))) return std::nullopt;
    }
    return static_cast<uid_t>(v);
}

}  // namespace

plugin_environment system_plugin_environment() {
    plugin_environment e;
    e.effective_uid = [] { return ::geteuid(); };
    e.real_uid = [] { return ::getuid(); };
    e.sudo_uid = [] { return variable("SUDO_UID"); };
    e.home_of = account_home;
    e.raised_privileges = [] { return ::getauxval(AT_SECURE) != 0; };
    e.library_path = [] { return variable("LD_LIBRARY_PATH"); };
    // The folders Debian's loader configuration and defaults give, in order.
    const std::string t = triplet;
    e.system_library_folders = {"/usr/local/lib"};
    if (!t.empty()) {
        e.system_library_folders.push_back("/usr/local/lib/" + t);
        e.system_library_folders.push_back("/lib/" + t);
        e.system_library_folders.push_back("/usr/lib/" + t);
    }
    e.system_library_folders.push_back("/lib");
    e.system_library_folders.push_back("/usr/lib");
    // Both entries bear one name, so the fixed path is tried only when the bare file name, looked
    // up in the search folders, did not load.
    e.builtin_plugins = {
        {"VYN-JX-1", "libProcessing.VYN.Plugins.IPCam.so"},
        {"VYN-JX-1", "/opt/Corvel/VYN/JX_Driver/libProcessing.VYN.Plugins.IPCam.so"},
    };
    return e;
}

// Returns a copy, so a host being built keeps its environment even if another is installed
// meanwhile.
plugin_environment current_plugin_environment() {
    std::lock_guard<std::mutex> hold(installed_lock());
    if (installed()) return *installed();
    return system_plugin_environment();
}

void install_plugin_environment(std::optional<plugin_environment> environment) {
    std::lock_guard<std::mutex> hold(installed_lock());
    installed() = std::move(environment);
}

// Under sudo, with effective and real user 0 and "SUDO_UID" 1000, this gives root's home and then
// that of user 1000. Users without a home are left out.
std::vector<std::string> plugin_home_folders(const plugin_environment& e) {
    std::vector<std::string> folders;
    auto add = [&](uid_t uid) {
        if (auto home = e.home_of(uid)) folders.push_back(std::move(*home));
    };
    const uid_t effective = e.effective_uid();
    add(effective);
    const uid_t real = e.real_uid();
    if (real != effective) add(real);
    if (auto text = e.sudo_uid())
        if (auto uid = leading_uid(*text)) add(*uid);
    return folders;
}

}  // namespace Processing::VYN::plugins
