#pragma once
// The handle that finders, receiver wrappers and plug-in receivers hold: it
// keeps the process-wide plug-in host alive (creating and loading it on first
// use) and forwards the host's operations to it.
#include <memory>

#include "vyn_plugin.h"

namespace Processing::VYN::plugins {
class plugin_detection;
}

class vyn_plugin_handler final : public VYN_plugin_interface_v2_ex {
public:
    vyn_plugin_handler();
    ~vyn_plugin_handler();
    vyn_plugin_handler(const vyn_plugin_handler&) = delete;
    vyn_plugin_handler& operator=(const vyn_plugin_handler&) = delete;

    bool is_valid() override { return host_->is_valid(); }
    recv_interface* get_recv_interface() override { return host_->get_recv_interface(); }
    send_interface* get_send_interface() override { return host_->get_send_interface(); }
    find_interface* get_find_interface() override { return host_->get_find_interface(); }
    VYN_plugin_value_t query(VYN_plugin_value_t request) override { return host_->query(request); }
    bool add_plugin(const char* name, std::shared_ptr<VYN_plugin_interface_v2> plugin) override {
        return host_->add_plugin(name, std::move(plugin));
    }
    VYN_plugin_value_t query_plugin(const char* name, VYN_plugin_value_t request) override {
        return host_->query_plugin(name, request);
    }

    Processing::VYN::plugins::plugin_detection& host() { return *owner_; }

private:
    std::shared_ptr<Processing::VYN::plugins::plugin_detection> owner_;
    VYN_plugin_interface_v2_ex* host_;
};
