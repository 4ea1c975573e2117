/*
 * Merges sources from DNS-SD, finder_tdns, source-list clients, plugins and configured app names
 * into one sorted list. Whatever notices a change sets a single flag under change_mutex_;
 * wait_for_change() sleeps on that flag and clears it, and get_sources() then builds a fresh
 * snapshot without touching it. The constructor sets the flag itself for sources that are already
 * there, so a first wait need not sit until the next change.
 */
#include "discovery/finder.h"

#include <algorithm>
#include <chrono>
#include <strings.h>

#include "core/net/interfaces.h"
#include "core/settings/list_helpers.h"
#include "core/settings/settings.h"
#include "core/system/process_info.h"
#include "core/text/group_list.h"
#include "core/url/url_parser.h"
#include "discovery/discovery_client.h"

namespace vyn::reference::mdns {
namespace {

using Processing::VYN::Config::settings;
using Processing::VYN::Config::split_list;

bool has_group(const std::vector<std::string>& groups, const char* name) {
    return std::any_of(groups.begin(), groups.end(), [&](const std::string& g) { return ::strcasecmp(g.c_str(), name) == 0; });
}

// The parser throws on what it cannot accept; the plain concatenation then still gives the app a
// URL, with the name put in as it is.
std::string app_url(const std::string& name) {
    try {
        Processing::VYN::Plugins::Lib::URL::parser url;
        url.validate_scheme("vyn-app");
        url.validate_path(name);
        return url.build();
    } catch (const std::exception&) {
        return "vyn-app:" + name;
    }
}

}  // namespace

// The caller's groups win, then the "vyn.groups.recv" setting, then "public", so the result is
// never empty.
std::vector<std::string> wanted_groups_of(const settings& store, const std::string& groups) {
    std::vector<std::string> wanted = split_list(groups.empty() ? store.get_string("vyn.groups.recv") : groups);
    if (wanted.empty()) wanted.push_back("public");
    return wanted;
}

finder::finder(const settings& store, const finder_options& options)
    : store_(store), options_(options), wanted_(wanted_groups_of(store, options.groups)) {
    connection_ = bonjour::get();
    std::vector<uint32_t> local = enumerate_ipv4_interfaces(true);
    dnssd_ = std::make_unique<finder_context>(*this, connection_, options_.service_type, options_.group_filter,
                                              wanted_, options_.include_local, options_.include_remote, local);
    // dnssd_ is made even when it is not started, because get_sources() and the destructor use it
    // without a check.
    if (connection_->running() && (options_.include_local || options_.include_remote)) dnssd_->start();

    if (options_.use_apps) {
        // The sending groups come from the global settings, not from store_: the apps are listed
        // only if this host's senders would share a group with this finder.
        std::vector<std::string> send_groups = split_list(settings::global().get_string("vyn.groups.send"));
        if (send_groups.empty()) send_groups.push_back("public");
        if (groups_intersect(wanted_, send_groups)) {
            const std::string machine = Processing::VYN::Config::machine_name();
            for (const auto& app : store_.get_list("vyn.networks.apps")) {
                auto it = app.find("name");
                if (it == app.end() || it->second.empty()) continue;  // nothing to list it under
                app_names_.push_back(machine + " (" + it->second + ")");
            }
            if (!app_names_.empty()) changed();
        }
    }

    tdns_ = std::make_unique<finder_tdns>(store_, options_.group_filter, wanted_, options_.include_local,
                                          options_.include_remote, local);
    tdns_->add_listener(this);
    // Counted after the listener is added, so a source that turns up in between is caught by one
    // or the other.
    if (tdns_->count_sources()) changed();

    // Plugin records carry no groups to match, so they are taken only when "public" is wanted,
    // whatever group_filter says.
    if (options_.use_plugins && has_group(wanted_, "public")) {
        plugins_ = plugin_finder();
        if (plugins_) {
            use_plugins_ = true;
            plugins_->add_changed_listener(this);
            if (plugins_->get_sources(nullptr)) {
                changed();
                plugins_->release_sources();
            }
        }
    }

    if (options_.use_source_lists)
        clients_ = discovery_client::create_all(this, store_, options_.extra_hosts, options_.group_filter, wanted_);
}

// The clients and both listener registrations hold a pointer to this finder, so they are undone
// before the members they could report to go away.
finder::~finder() {
    clients_.clear();
    if (use_plugins_) plugins_->remove_changed_listener(this);
    tdns_->remove_listener(this);
    tdns_.reset();
    dnssd_->teardown();
    dnssd_.reset();
}

void finder::changed() {
    std::lock_guard<std::mutex> hold(change_mutex_);
    changed_ = true;
    change_signal_.notify_all();
}

// Sets the flag without waking anyone; wake_if_changed() does the waking, so several marks can end
// in one wake-up.
void finder::mark_changed() {
    std::lock_guard<std::mutex> hold(change_mutex_);
    changed_ = true;
}

void finder::wake_if_changed() {
    std::lock_guard<std::mutex> hold(change_mutex_);
    if (changed_) change_signal_.notify_all();
}

std::vector<source_record> finder::get_sources() {
    const size_t server_count = tdns_->count_sources();
    uint32_t plugin_count = 0;
    const plugin_source* plugin_list = use_plugins_ ? plugins_->get_sources(&plugin_count) : nullptr;
    std::vector<source_record> snapshot;
    {
        // Holding change_mutex_ as well makes changed() on other threads wait until the snapshot
        // is complete.
        std::scoped_lock both(state_mutex_, change_mutex_);
        snapshot.reserve(dnssd_->largest_list() + server_count + plugin_count);
        dnssd_->collect(snapshot);
        tdns_->merge_sources(snapshot);
        for (const auto& client : clients_) client->append_sources(snapshot);
        for (uint32_t i = 0; plugin_list && i < plugin_count; ++i) {
            source_record r;
            r.name = plugin_list[i].name ? plugin_list[i].name : "";
            r.address = r.url = plugin_list[i].url ? plugin_list[i].url : "";
            snapshot.push_back(std::move(r));
        }
        // Released only now, after the loop above has copied the plugin's strings into records of
        // their own.
        if (plugin_list && plugin_count) plugins_->release_sources();
        // App names are compared with the first `fed` records only, those from the other origins.
        // With 3 such records, the first app lands at index 3 and is not compared with the second.
        const size_t fed = snapshot.size();
        for (const auto& name : app_names_) {
            const bool taken = std::any_of(snapshot.begin(), snapshot.begin() + static_cast<long>(fed),
                                           [&](const source_record& r) { return ::strcasecmp(r.name.c_str(), name.c_str()) == 0; });
            if (taken) continue;
            source_record r;
            r.name = name;
            r.url = app_url(name);
            snapshot.push_back(std::move(r));
        }
    }
    sort_records(snapshot);
    return snapshot;
}

// The flag outlives the moment it was set, so a change made before the call returns true at once.
// One waiter clears it for all: of two threads woken together, the second finds it false and
// sleeps on. A negative limit counts as 0 and just polls; a timeout returns false.
bool finder::wait_for_change(int64_t milliseconds) {
    std::unique_lock<std::mutex> hold(change_mutex_);
    if (milliseconds == no_limit) {
        change_signal_.wait(hold, [&] { return changed_; });
    } else {
        // Limits beyond a few decades are as good as none and would overflow the clock.
        const int64_t bounded = std::clamp<int64_t>(milliseconds, 0, int64_t{1000000000000});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounded);
        if (!change_signal_.wait_until(hold, deadline, [&] { return changed_; })) return false;
    }
    changed_ = false;
    return true;
}

// Takes a whole new snapshot per call and compares names without regard to case. The first match
// in sorted order wins; `out` is left alone when there is none.
bool finder::find_source(const std::string& name, source_record& out) {
    for (auto& r : get_sources()) {
        if (::strcasecmp(r.name.c_str(), name.c_str()) == 0) {
            out = std::move(r);
            return true;
        }
    }
    return false;
}

}  // namespace vyn::reference::mdns
