#pragma once
// The process-wide plug-in host. It loads the plug-ins named in the list file
// and the built-in ones, and then stands for all of them at once: finders see
// one merged source list (the plug-ins' sources, then the list file's own),
// receivers ask one factory, senders reach every plug-in sender through one
// instance. Other code holds a vyn_plugin_handler, which keeps the host alive.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/url/url_parser.h"
#include "plugins/plugin_environment.h"
#include "vyn_plugin.h"

namespace Processing::VYN::plugins {

class send_parent_instance;

class plugin_detection final : public VYN_plugin_interface_v2::recv_interface,
                               public VYN_plugin_interface_v2::find_interface,
                               public VYN_plugin_interface_v2::find_interface::find_changed_interface,
                               public VYN_plugin_interface_v2::send_interface,
                               public VYN_plugin_interface_v2_ex,
                               public std::enable_shared_from_this<plugin_detection> {
public:
    using find_changed_interface = VYN_plugin_interface_v2::find_interface::find_changed_interface;
    using send_inst_interface = VYN_plugin_interface_v2::send_interface::send_inst_interface;

    struct plugin_t {
        std::string name;
        void* library = nullptr;  // none for plug-ins given to add_plugin
        std::shared_ptr<VYN_plugin_interface_v2> plugin;
        VYN_plugin_interface_v2::recv_interface* recv = nullptr;
        VYN_plugin_interface_v2::find_interface* find = nullptr;
        VYN_plugin_interface_v2::send_interface* send = nullptr;
    };

    // The live host, or a new one (which reads the list file) when none lives.
    static std::shared_ptr<plugin_detection> p_get();
    ~plugin_detection();
    plugin_detection(const plugin_detection&) = delete;
    plugin_detection& operator=(const plugin_detection&) = delete;

    // Root.
    bool is_valid() override { return true; }
    VYN_plugin_interface_v2::recv_interface* get_recv_interface() override;
    VYN_plugin_interface_v2::send_interface* get_send_interface() override;
    VYN_plugin_interface_v2::find_interface* get_find_interface() override;
    VYN_plugin_value_t query(VYN_plugin_value_t request) override { return query_plugin(nullptr, request); }
    bool add_plugin(const char* name, std::shared_ptr<VYN_plugin_interface_v2> plugin) override;
    VYN_plugin_value_t query_plugin(const char* name, VYN_plugin_value_t request) override;

    // Find part. get_sources keeps the list locked until release_sources.
    void add_changed_listener(find_changed_interface* listener) override;
    void remove_changed_listener(find_changed_interface* listener) override;
    const VYNlib_source_t* get_sources(std::uint32_t* count) override;
    void release_sources() override;
    // Listener part: a plug-in's list changed.
    void changed() override;

    // Receiver part.
    bool create(void** instance, const VYN_plugin_recv_settings* settings) override;
    void destroy(void* instance) override;

    // Sender part (the fan-out).
    bool create(send_inst_interface** instance, const VYN_plugin_send_settings* settings) override;
    void destroy(send_inst_interface* instance) override;

    // The names of the plug-ins held, in load order.
    std::vector<std::string> plugin_names();

private:
    explicit plugin_detection(const plugin_environment& environment);

    void load_plugins(const plugin_environment& environment);
    void load_builtin_plugins(const plugin_environment& environment);
    void load_library(const std::string& name, const std::string& library, const plugin_environment& environment);
    void add_configured_url(const std::string& address);
    bool is_configured_duplicate(const char* url);
    template <class Part>
    void fetch_parts(std::atomic<bool>& enabled, Part* plugin_t::*slot,
                     Part* (VYN_plugin_interface_v2::*get)());

    std::shared_mutex plugins_lock_;
    std::vector<plugin_t> plugins_;
    std::atomic<bool> find_enabled_{false}, recv_enabled_{false}, send_enabled_{false};

    std::shared_mutex listeners_lock_;
    std::vector<find_changed_interface*> listeners_;

    std::atomic<bool> dirty_{true};
    std::shared_mutex sources_lock_;
    std::vector<std::pair<std::string, std::string>> plugin_sources_;
    std::vector<std::pair<std::string, std::string>> configured_sources_;
    std::vector<Processing::VYN::Plugins::Lib::URL::parser> configured_urls_;
    std::vector<VYNlib_source_t> sources_out_;

    std::shared_mutex instances_lock_;
    std::map<void*, VYN_plugin_interface_v2::recv_interface*> instances_;
};

}  // namespace Processing::VYN::plugins
