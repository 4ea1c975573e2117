/*
 * Loads plug-in libraries and stands for all of them through one set of interfaces. Construction
 * reads the first list file it finds, loads that list's libraries and the built-in ones, and keeps
 * the configured sources. A plug-in's receiver, sender or finder part is fetched when that kind is
 * first requested; until then its slot is null. The merged source list is rebuilt when a dirty
 * flag asks for it, and each receiver is remembered with the part that made it. Plug-ins,
 * listeners, sources and receivers each have their own lock.
 */
#include "plugins/plugin_detection.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <type_traits>
#include <cstdio>

#include "core/diag/log_printf.h"
#include "core/encoding/base64.h"
#include "plugins/plugin_files.h"
#include "plugins/plugin_list_file.h"

namespace Processing::VYN::plugins {

using Processing::VYN::Plugins::Lib::URL::parser;

namespace {

bool same_name(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// Encoded source addresses: the scheme, "://", then the Base64 form of the
// address. This only keeps the address from being read at a glance; it
// protects nothing, and decoded addresses are never logged.
constexpr const char* encoded_scheme = "VYN-JX-CRYPTO-V1";
// 16 characters of scheme plus 3 for "://" make 19. Change it together with encoded_scheme, since
// add_configured_url cuts the address at this fixed offset.
constexpr std::size_t encoded_prefix = 19;  // the scheme and "://"

// Scheme and host of a URL text; both empty when it does not parse.
std::pair<std::string, std::string> scheme_and_host(parser& url) {
    if (!url.parse()) return {};
    return {url.scheme(), url.host()};
}

}  // namespace

// The mutex is held through the whole construction, so of two threads asking at once the second
// waits and gets the first one's host. Only a weak reference is kept: once the last holder lets
// go, the next call builds a new host.
std::shared_ptr<plugin_detection> plugin_detection::p_get() {
    // Never destroyed: a thread that runs on while the process exits may
    // still let go of the host and ask for it again.
    static std::mutex& creation = *new std::mutex;
    static std::weak_ptr<plugin_detection>& current = *new std::weak_ptr<plugin_detection>;
    std::lock_guard<std::mutex> hold(creation);
    if (auto live = current.lock()) return live;
    std::shared_ptr<plugin_detection> host(new plugin_detection(current_plugin_environment()));
    current = host;
    return host;
}

plugin_detection::plugin_detection(const plugin_environment& environment) { load_plugins(environment); }

// Keeps the library open only if its entry point returns true and fills in the root pointer; a
// false result, a null root or an exception closes it again. After success the record in plugins_
// owns the handle.
void plugin_detection::load_library(const std::string& name, const std::string& library,
                                    const plugin_environment& environment) {
    void* handle = open_checked_library(library, environment);
    if (handle == nullptr) return;
    auto entry = reinterpret_cast<VYN_plugin_entry_t>(::dlsym(handle, "vyn_plugin_v2"));
    if (entry == nullptr) {
        ::dlclose(handle);
        return;
    }
    std::shared_ptr<VYN_plugin_interface_v2> root;
    bool ok = false;
    try {
        ok = entry(&root);
    } catch (...) {
        ok = false;
    }
    if (ok && root) {
        try {
            plugins_.push_back(plugin_t{name, handle, std::move(root)});
            return;
        } catch (...) {
            // The record could not be kept: undo as for a refusal, then let
            // the failure end the host's construction.
            root.reset();
            ::dlclose(handle);
            throw;
        }
    }
    // The pointer's deleter lives in the library: release it before closing.
    root.reset();
    ::dlclose(handle);
}

// The name check runs afresh before each entry, so two entries sharing a name are alternatives:
// the second is tried only when the first did not load.
void plugin_detection::load_builtin_plugins(const plugin_environment& environment) {
    for (const auto& entry : environment.builtin_plugins) {
        const std::string& name = entry.first;
        const bool taken = std::any_of(plugins_.begin(), plugins_.end(),
                                       [&](const plugin_t& p) { return same_name(p.name, name); });
        if (!taken) load_library(name, entry.second, environment);
    }
}

// If the first home folder has no list file, the second is looked at; if the first one's file is
// refused, it is not.
void plugin_detection::load_plugins(const plugin_environment& environment) {
    plugin_list list;
    const uid_t effective = environment.effective_uid();
    for (const auto& home : plugin_home_folders(environment)) {
        checked_file file;
        const open_result r = open_checked(plugin_list_path(home), effective, file);
        if (r == open_result::missing) continue;
        // A refused file ends the search as an opened one does.
        if (r == open_result::opened) {
            // A successful fdopen takes over the descriptor, so file must give it up or it would
            // be closed twice. On failure file still closes it.
            if (std::FILE* stream = ::fdopen(file.fd(), "rb")) {
                file.release();
                list = read_plugin_list(stream);
                std::fclose(stream);
            }
        }
        break;
    }
    // Configured sources are taken only from a usable list that has plug-ins.
    if (!list.usable || !list.has_plugins) {
        load_builtin_plugins(environment);
        return;
    }
    for (const auto& entry : list.libraries) load_library(entry.name, entry.library, environment);
    load_builtin_plugins(environment);
    for (const auto& source : list.sources) {
        configured_sources_.emplace_back(source.name, source.address);
        try {
            add_configured_url(source.address);
        } catch (const std::bad_alloc&) {
            // That source goes without a URL record; it is still listed.
        }
    }
}

// Keeps the address for is_configured_duplicate. An encoded one is stored decoded, so that a
// plug-in reporting the plain form is matched. Text that decodes to nothing, such as the
// 19-character prefix alone, adds no record and so hides nothing.
void plugin_detection::add_configured_url(const std::string& address) {
    parser url(address);
    if (url.parse() && ::strcasecmp(url.scheme().c_str(), encoded_scheme) == 0) {
        const std::string rest = address.size() > encoded_prefix ? address.substr(encoded_prefix) : std::string();
        std::vector<std::uint8_t> bytes = base64_decode(rest);
        if (bytes.empty()) return;
        bytes.push_back(0);
        configured_urls_.emplace_back(std::string(reinterpret_cast<const char*>(bytes.data())));
        return;
    }
    configured_urls_.push_back(std::move(url));
}

// The order matters: listeners are withdrawn first so that plug-ins stop calling this host,
// receivers go while their makers still exist, and each plug-in is released before its library is
// closed, because its deleter is code in that library.
plugin_detection::~plugin_detection() {
    {
        std::shared_lock<std::shared_mutex> hold(plugins_lock_);
        if (find_enabled_)
            for (auto& p : plugins_)
                if (p.find) p.find->remove_changed_listener(this);
    }
    {
        std::shared_lock<std::shared_mutex> hold(listeners_lock_);
        if (!listeners_.empty())
            log_printf("ERROR", "%s", "Host application did nore remove all of it's find instances.");
    }
    std::map<void*, VYN_plugin_interface_v2::recv_interface*> left;
    {
        std::unique_lock<std::shared_mutex> hold(instances_lock_);
        left.swap(instances_);
    }
    for (auto& [instance, factory] : left) factory->destroy(instance);
    for (auto& p : plugins_) {
        p.plugin.reset();
        if (p.library) ::dlclose(p.library);
    }
}

// Fills one kind of slot in every record, once. The first test spares later callers the exclusive
// lock; the second stops a thread that waited for it from registering the listener again. The flag
// goes up last, so whoever sees it true finds the slots filled.
template <class Part>
void plugin_detection::fetch_parts(std::atomic<bool>& enabled, Part* plugin_t::*slot,
                                   Part* (VYN_plugin_interface_v2::*get)()) {
    if (enabled) return;
    std::unique_lock<std::shared_mutex> hold(plugins_lock_);
    if (enabled) return;
    for (auto& p : plugins_) {
        p.*slot = ((*p.plugin).*get)();
        if constexpr (std::is_same_v<Part, VYN_plugin_interface_v2::find_interface>)
            if (p.find) p.find->add_changed_listener(this);
    }
    enabled = true;
}

VYN_plugin_interface_v2::recv_interface* plugin_detection::get_recv_interface() {
    fetch_parts(recv_enabled_, &plugin_t::recv, &VYN_plugin_interface_v2::get_recv_interface);
    return this;
}

VYN_plugin_interface_v2::send_interface* plugin_detection::get_send_interface() {
    fetch_parts(send_enabled_, &plugin_t::send, &VYN_plugin_interface_v2::get_send_interface);
    return this;
}

VYN_plugin_interface_v2::find_interface* plugin_detection::get_find_interface() {
    // An earlier get_sources may have cleared dirty_ while the find slots were still null, so the
    // flag is raised again after they are filled.
    if (!find_enabled_) {
        fetch_parts(find_enabled_, &plugin_t::find, &VYN_plugin_interface_v2::get_find_interface);
        // The plug-ins' lists count from now on, whatever was listed before.
        dirty_ = true;
    }
    return this;
}

// fetch_parts does nothing for a kind already enabled, so a late plug-in gets those parts here;
// the other slots stay null until first requested. A name already held is refused.
bool plugin_detection::add_plugin(const char* name, std::shared_ptr<VYN_plugin_interface_v2> plugin) {
    if (name == nullptr || !plugin || !plugin->is_valid()) return false;
    std::unique_lock<std::shared_mutex> hold(plugins_lock_);
    for (const auto& p : plugins_)
        if (same_name(p.name, name)) return false;
    plugin_t record{name, nullptr, std::move(plugin)};
    if (find_enabled_) {
        record.find = record.plugin->get_find_interface();
        if (record.find) record.find->add_changed_listener(this);
    }
    if (recv_enabled_) record.recv = record.plugin->get_recv_interface();
    if (send_enabled_) record.send = record.plugin->get_send_interface();
    plugins_.push_back(std::move(record));
    return true;
}

// A null name asks the plug-ins in load order until one gives a non-zero answer: with 0, 7 and 9
// the result is 7.
VYN_plugin_value_t plugin_detection::query_plugin(const char* name, VYN_plugin_value_t request) {
    std::shared_lock<std::shared_mutex> hold(plugins_lock_);
    for (auto& p : plugins_) {
        if (name != nullptr && !same_name(p.name, name)) continue;
        if (const VYN_plugin_value_t answer = p.plugin->query(request)) return answer;
    }
    return 0;
}

std::vector<std::string> plugin_detection::plugin_names() {
    std::shared_lock<std::shared_mutex> hold(plugins_lock_);
    std::vector<std::string> names;
    for (const auto& p : plugins_) names.push_back(p.name);
    return names;
}

// dirty_ is set first, so a listener that fetches the sources in response gets a rebuilt list. A
// listener must not add or remove listeners from inside this call, as that needs the exclusive
// lock while the shared one is held.
void plugin_detection::changed() {
    dirty_ = true;
    std::shared_lock<std::shared_mutex> hold(listeners_lock_);
    for (auto* l : listeners_) l->changed();
}

void plugin_detection::add_changed_listener(find_changed_interface* listener) {
    if (listener == nullptr) return;
    std::unique_lock<std::shared_mutex> hold(listeners_lock_);
    listeners_.push_back(listener);
}

// Removes one entry per call, so a listener added twice must be removed twice. The exclusive lock
// waits for a running changed() to finish.
void plugin_detection::remove_changed_listener(find_changed_interface* listener) {
    std::unique_lock<std::shared_mutex> hold(listeners_lock_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end()) listeners_.erase(it);
}

bool plugin_detection::is_configured_duplicate(const char* url_text) {
    parser url(url_text);
    const auto [scheme, host] = scheme_and_host(url);
    // A source without a host names no machine, so it hides nothing and is
    // hidden by nothing.
    if (host.empty()) return false;
    for (auto& configured : configured_urls_) {
        const auto [c_scheme, c_host] = scheme_and_host(configured);
        if (::strcasecmp(c_host.c_str(), host.c_str()) == 0 && ::strcasecmp(c_scheme.c_str(), scheme.c_str()) == 0)
            return true;
    }
    return false;
}

// A non-null result leaves sources_lock_ held, and the same thread must call release_sources
// before asking again. A null result has already unlocked, so no release may follow it.
const VYNlib_source_t* plugin_detection::get_sources(std::uint32_t* count) {
    sources_lock_.lock();
    try {
        // Cleared before the plug-ins are read, so that a change reported during the rebuild sets
        // it again and is picked up by the next call.
        if (dirty_.exchange(false)) {
            plugin_sources_.clear();
            std::shared_lock<std::shared_mutex> hold(plugins_lock_);
            for (auto& p : plugins_) {
                if (p.find == nullptr) continue;
                std::uint32_t n = 0;
                const VYNlib_source_t* list = p.find->get_sources(&n);
                if (list == nullptr) continue;
                for (std::uint32_t i = 0; i < n; ++i) {
                    if (list[i].name == nullptr || list[i].url == nullptr) continue;
                    if (is_configured_duplicate(list[i].url)) continue;
                    plugin_sources_.emplace_back(list[i].name, list[i].url);
                }
                p.find->release_sources();
            }
            sources_out_.clear();
            // These entries point into the strings of the two source vectors, so plugin_sources_
            // must be complete by now: growing it later could move the strings and leave the
            // pointers dangling.
            for (const auto& [name, url] : plugin_sources_) sources_out_.push_back({name.c_str(), url.c_str()});
            for (const auto& [name, url] : configured_sources_) sources_out_.push_back({name.c_str(), url.c_str()});
        }
    } catch (...) {
        dirty_ = true;
        sources_lock_.unlock();
        throw;
    }
    if (count != nullptr) *count = static_cast<std::uint32_t>(sources_out_.size());
    if (sources_out_.empty()) {
        sources_lock_.unlock();
        return nullptr;
    }
    return sources_out_.data();
}

void plugin_detection::release_sources() { sources_lock_.unlock(); }

// The first plug-in to return true with an instance wins. It is stored beside the instance because
// destroy has to go back to the same maker.
bool plugin_detection::create(void** instance, const VYN_plugin_recv_settings* settings) {
    if (instance == nullptr) return false;
    *instance = nullptr;
    if (settings == nullptr || settings->callbacks == nullptr) return false;
    VYN_plugin_interface_v2::recv_interface* maker = nullptr;
    {
        std::shared_lock<std::shared_mutex> hold(plugins_lock_);
        for (auto& p : plugins_) {
            if (p.recv == nullptr) continue;
            if (!p.recv->create(instance, settings)) {
                *instance = nullptr;
                continue;
            }
            // True without an instance is a refusal: ask the next one.
            if (*instance == nullptr) continue;
            maker = p.recv;
            break;
        }
    }
    if (maker == nullptr) return false;
    std::unique_lock<std::shared_mutex> hold(instances_lock_);
    instances_.emplace(*instance, maker);
    return true;
}

// Pointers not recorded here, null included, are ignored. The entry is erased before the object is
// freed, since a parallel create could be handed the same address and its emplace would not
// replace a stale entry.
void plugin_detection::destroy(void* instance) {
    VYN_plugin_interface_v2::recv_interface* maker = nullptr;
    {
        std::unique_lock<std::shared_mutex> hold(instances_lock_);
        auto it = instances_.find(instance);
        if (it == instances_.end()) return;
        maker = it->second;
        instances_.erase(it);
    }
    maker->destroy(instance);
}

}  // namespace Processing::VYN::plugins
