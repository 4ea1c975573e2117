#pragma once
// What a test sees of the sample plug-in: each root object's state, reached
// through the plug-in's `query` slot with the request `sample_state_request`.
// Both sides are built with the same toolchain, so the state is shared as an
// ordinary C++ object.

// The plug-in header first: it must compile on its own.
#include "vyn_plugin.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sample_plugin {

constexpr VYN_plugin_value_t sample_state_request = 0x5A3E;

using listener = VYN_plugin_interface_v2::find_interface::find_changed_interface;
using send_inst = VYN_plugin_interface_v2::send_interface::send_inst_interface;
using send_callbacks = VYN_plugin_interface_v2::send_interface::send_data_callbacks_type;

// One receive instance the plug-in made.
struct receive_instance {
    std::string source_name, source_url;
    std::uint32_t settings_version = 0;
    VYN_recv_callbacks* callbacks = nullptr;
    std::vector<std::pair<std::string, std::int64_t>> sent;  // send_metadata calls
};

// One sender instance the plug-in made.
struct send_instance {
    VYN_plugin_value_t context = 0;
    send_callbacks* callbacks = nullptr;
    std::atomic<int> video{0}, audio{0}, metadata{0};
    // Completions held back by the test (when `hold_completions` is set).
    std::vector<VYN_send_async_completion*> held;
};

struct state {
    std::mutex lock;
    std::vector<std::string> calls;  // every call into the plug-in, by name
    std::vector<std::pair<std::string, std::string>> sources;
    std::vector<VYNlib_source_t> handed_out;
    std::vector<listener*> listeners;
    std::vector<receive_instance*> receivers;
    std::vector<send_instance*> senders;

    // Behaviour switches.
    bool has_find = true, has_recv = true, has_send = true;
    bool accept_receivers = true;
    bool create_true_without_instance = false;
    bool connect_inside_create = false;
    bool accept_senders = true;
    std::atomic<bool> changed_inside_calls{false};
    std::atomic<bool> hold_completions{false};
    std::atomic<int> outstanding_lists{0};

    void record(const char* call) {
        std::lock_guard<std::mutex> hold(lock);
        calls.emplace_back(call);
    }
    std::vector<std::string> call_log() {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    int count_calls(const std::string& call) {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
    // Tells every listener, as a plug-in does, on the calling thread.
    void tell_listeners() {
        std::vector<listener*> copy;
        {
            std::lock_guard<std::mutex> hold(lock);
            copy = listeners;
        }
        for (auto* l : copy) l->changed();
    }
    // Replaces the list and reports the change from a thread of the plug-in's own.
    void set_sources(std::vector<std::pair<std::string, std::string>> list) {
        {
            std::lock_guard<std::mutex> hold(lock);
            sources = std::move(list);
        }
        std::thread([this] { tell_listeners(); }).join();
    }
};

}  // namespace sample_plugin
