#pragma once
// One sender that sends through every plug-in sender at once. Each frame goes
// to every plug-in instance that has consumers for its stream (others complete
// their share at once); the caller's completion runs once, after the last
// share. The plug-ins' tally and connection counts are summed and reported to
// the caller as flags.
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "vyn_plugin.h"

namespace Processing::VYN::plugins {

class plugin_detection;
class send_child_instance;

using send_interface = VYN_plugin_interface_v2::send_interface;
using send_inst_interface = send_interface::send_inst_interface;
using send_data_callbacks = send_interface::send_data_callbacks_type;

class send_parent_instance final : public send_inst_interface {
public:
    // Holds a share of the host, so that no plug-in library is closed under it.
    send_parent_instance(std::shared_ptr<plugin_detection> host, send_data_callbacks* owner);
    ~send_parent_instance();
    send_parent_instance(const send_parent_instance&) = delete;
    send_parent_instance& operator=(const send_parent_instance&) = delete;

    void send_video(const void* frame, VYN_send_async_completion* completion) override;
    void send_audio(const void* frame, VYN_send_async_completion* completion) override;
    void send_metadata(const void* frame, VYN_send_async_completion* completion) override;

    // Makes a child for the factory and keeps it when the factory's create accepts.
    void add_child(send_interface* factory, VYN_plugin_value_t context);
    bool empty() const { return children_.empty(); }

    // Called by the children, with the change of their counts.
    void add_tally(std::uint32_t d_program, std::uint32_t d_preview);
    void add_connections(std::uint32_t d_video0, std::uint32_t d_video1, std::uint32_t d_audio);
    send_data_callbacks* owner() const { return owner_callbacks_; }

    class async_completion_count;

private:
    template <class Send>
    void fan_out(const void* frame, VYN_send_async_completion* completion, Send send);

    std::shared_ptr<plugin_detection> host_;
    std::shared_mutex children_lock_;
    std::vector<send_child_instance*> children_;
    std::shared_mutex counts_lock_;
    std::uint32_t connections_total_[3] = {0, 0, 0};
    std::uint32_t tally_total_[2] = {0, 0};
    send_data_callbacks* owner_callbacks_;
};

class send_child_instance final : public send_data_callbacks, public send_inst_interface {
public:
    send_child_instance(send_parent_instance* parent, send_interface* factory) : parent_(parent), factory_(factory) {}
    ~send_child_instance();

    // Asks the factory for an instance that reports to this child.
    bool create(VYN_plugin_value_t context);

    void on_data(void* value) override;
    void on_tally(std::uint32_t program, std::uint32_t preview) override;
    void on_connections(std::uint32_t video0, std::uint32_t video1, std::uint32_t audio) override;

    void send_video(const void* frame, VYN_send_async_completion* completion) override;
    void send_audio(const void* frame, VYN_send_async_completion* completion) override;
    void send_metadata(const void* frame, VYN_send_async_completion* completion) override;

private:
    send_inst_interface* instance_ = nullptr;
    send_parent_instance* parent_;
    send_interface* factory_;
    std::atomic<std::uint32_t> connections_[3] = {0, 0, 0};
    std::atomic<std::uint32_t> tally_[2] = {0, 0};
};

}  // namespace Processing::VYN::plugins
