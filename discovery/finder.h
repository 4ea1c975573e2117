#pragma once
// The one object through which the library learns which sources exist: it
// merges DNS-SD browsing, the per-host source lists of configured hosts, the
// discovery servers, the plug-in host's finders and the configured
// applications into one snapshot in record order.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings/setting_value.h"
#include "discovery/finder_context.h"
#include "discovery/finder_tdns.h"
#include "discovery/plugin_sources.h"
#include "discovery/source_record.h"

namespace Processing::VYN::Config {
class settings;
}

namespace vyn::reference::mdns {

class discovery_client;

// A source-list client tells its finder through this that its list changed.
class i_discovery_update {
public:
    virtual ~i_discovery_update() = default;
    virtual void update(discovery_client* client) = 0;
};

struct finder_options {
    std::string service_type = "_vyn._tcp";
    bool group_filter = false;
    std::string groups;  // empty: "vyn.groups.recv"
    bool use_source_lists = false;
    std::string extra_hosts;  // replaces "vyn.networks.ips" when not empty
    bool include_local = true;
    bool include_remote = true;
    bool use_plugins = false;
    bool use_apps = false;
};

class finder : public plugin_find_interface::changed_listener, public i_discovery_update, public finder_state {
public:
    static constexpr int64_t no_limit = INT64_MAX;

    // The store must outlive the finder. Never fails: a feed that cannot
    // start is empty.
    finder(const Processing::VYN::Config::settings& store, const finder_options& options);
    ~finder() override;
    finder(const finder&) = delete;
    finder& operator=(const finder&) = delete;

    std::vector<source_record> get_sources();
    // True (and the flag cleared) when a change came within the time.
    bool wait_for_change(int64_t milliseconds);
    // The first source whose name equals name ignoring case.
    bool find_source(const std::string& name, source_record& out);

    void changed() override;
    void update(discovery_client*) override { changed(); }

    const std::vector<std::string>& wanted_groups() const { return wanted_; }

private:
    std::mutex& state_mutex() override { return state_mutex_; }
    void mark_changed() override;
    void wake_if_changed() override;

    const Processing::VYN::Config::settings& store_;
    finder_options options_;
    std::vector<std::string> wanted_;
    std::mutex state_mutex_;
    std::mutex change_mutex_;
    std::condition_variable change_signal_;
    bool changed_ = false;
    std::shared_ptr<bonjour> connection_;
    std::unique_ptr<finder_context> dnssd_;
    std::unique_ptr<finder_tdns> tdns_;
    std::shared_ptr<plugin_find_interface> plugins_;
    bool use_plugins_ = false;
    std::vector<std::unique_ptr<discovery_client>> clients_;
    std::vector<std::string> app_names_;
};

// The wanted groups of a groups text: its names, else those of
// "vyn.groups.recv" in the store, else "public".
std::vector<std::string> wanted_groups_of(const Processing::VYN::Config::settings& store, const std::string& groups);

}  // namespace vyn::reference::mdns
