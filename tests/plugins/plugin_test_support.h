#pragma once
// Helpers of the plug-in host tests: the sample plug-in libraries, an
// environment that gives each case its own home folders, list files, and a
// capture of the diagnostic channel.
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/diag/log_printf.h"
#include "plugins/plugin_detection.h"
#include "plugins/plugin_environment.h"
#include "plugins/sample/sample_plugin_state.h"
#include "support/scoped_env.h"

namespace vyn::test {

inline std::string sample_library(const std::string& variant = "sample") {
    return std::string(VYN_BINARY_DIR) + "/test_plugins/libvyn_plugin_" + variant + ".so";
}

// The test's own user is the effective one (its files pass the ownership
// check); a different real user is uid 4242; other homes by uid.
struct fake_accounts {
    std::optional<std::string> effective_home;
    std::optional<std::string> real_home;  // set: the real user differs
    std::optional<std::string> sudo_uid;
    std::map<uid_t, std::string> homes;
    std::vector<std::pair<std::string, std::string>> builtins;
};

inline Processing::VYN::plugins::plugin_environment environment_of(const fake_accounts& a) {
    auto e = Processing::VYN::plugins::system_plugin_environment();
    const uid_t self = ::geteuid();
    const bool real_differs = a.real_home.has_value();
    std::map<uid_t, std::string> homes = a.homes;
    if (a.effective_home) homes[self] = *a.effective_home;
    if (a.real_home) homes[4242] = *a.real_home;
    e.effective_uid = [self] { return self; };
    e.real_uid = [self, real_differs] { return real_differs ? uid_t(4242) : self; };
    e.home_of = [homes](uid_t uid) -> std::optional<std::string> {
        auto it = homes.find(uid);
        if (it == homes.end()) return std::nullopt;
        return it->second;
    };
    auto sudo = a.sudo_uid;
    e.sudo_uid = [sudo] { return sudo; };
    e.raised_privileges = [] { return false; };
    e.builtin_plugins = a.builtins;
    return e;
}

// Installs an environment for the hosts made in its scope.
class scoped_plugin_environment {
public:
    explicit scoped_plugin_environment(const fake_accounts& a) {
        Processing::VYN::plugins::install_plugin_environment(environment_of(a));
    }
    explicit scoped_plugin_environment(Processing::VYN::plugins::plugin_environment e) {
        Processing::VYN::plugins::install_plugin_environment(std::move(e));
    }
    ~scoped_plugin_environment() { Processing::VYN::plugins::install_plugin_environment(std::nullopt); }
};

// A home folder with a list file of the given text (mode 0644).
inline std::string write_list_file(const scratch_folder& folder, const std::string& home, const std::string& json) {
    const std::string path = folder.write(home + "/.vyn/vyn-plugins.v1.json", json);
    ::chmod(path.c_str(), 0644);
    return folder.path() + home;
}

inline std::string plugins_json(const std::vector<std::pair<std::string, std::string>>& plugins,
                                const std::string& sources = "") {
    std::string j = R"({"VYN_MAJOR_VERSION": 1, "VYN_MINOR_VERSION": 0, "Plugins": {)";
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        if (i) j += ",";
        j += "\"" + plugins[i].first + "\": {\"dylib\": \"" + plugins[i].second + "\"}";
    }
    j += "}";
    if (!sources.empty()) j += ", \"Sources\": {" + sources + "}";
    return j + "}";
}

// Every log_printf line while it lives.
class log_capture {
public:
    log_capture() {
        set_log_callback([this](const char* text) {
            std::lock_guard<std::mutex> hold(lock_);
            lines_.emplace_back(text);
        });
    }
    ~log_capture() { set_log_callback({}); }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }
    int count(const std::string& part) {
        int n = 0;
        for (const auto& l : lines()) n += l.find(part) != std::string::npos;
        return n;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

inline sample_plugin::state* state_of(VYN_plugin_interface_v2_ex& host, const char* name) {
    return reinterpret_cast<sample_plugin::state*>(host.query_plugin(name, sample_plugin::sample_state_request));
}

// A host with the sample plug-in loaded under each name, in order.
struct loaded_host {
    scratch_folder folder;
    std::unique_ptr<scoped_plugin_environment> env;
    std::shared_ptr<Processing::VYN::plugins::plugin_detection> host;

    explicit loaded_host(const std::vector<std::string>& names) {
        std::vector<std::pair<std::string, std::string>> list;
        for (const auto& n : names) list.emplace_back(n, sample_library());
        fake_accounts a;
        a.effective_home = write_list_file(folder, "self", plugins_json(list));
        env = std::make_unique<scoped_plugin_environment>(a);
        host = Processing::VYN::plugins::plugin_detection::p_get();
    }
    sample_plugin::state& state(const char* name) { return *state_of(*host, name); }
    sample_plugin::send_instance& sender(const char* name) { return *state(name).senders.at(0); }
};

}  // namespace vyn::test
