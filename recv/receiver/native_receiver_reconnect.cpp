// The native receiver's "vynr:reconn" thread: connects to the sender,
// announces the receiver on every new connection, writes the queued
// metadata, and after a loss tears down and starts again.
#include <chrono>
#include <cstdlib>

#include "core/messages/stream_buffer.h"
#include "core/settings/settings.h"
#include "core/threads/thread_naming.h"
#include "recv/receiver/native_receiver.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/tcp_connection.h"
#include "recv/receiver/tcp_connection_factory.h"

namespace vyn::reference::recv {

void native_receiver::reconnect_main() {
    set_thread_name("vynr:reconn");
    std::unique_ptr<tcp_connection> connection;
    while (!stopping_) {
        if (connection && connection->is_connected()) {
            stream_buffer* m = nullptr;
            {
                std::unique_lock<std::mutex> hold(outgoing_lock_);
                outgoing_ready_.wait(hold, [&] { return !outgoing_.empty() || outgoing_wake_; });
                if (!outgoing_.empty()) m = outgoing_.pop_front();
                else outgoing_wake_ = false;
            }
            destroy_retired();
            if (m != nullptr) {
                connection->send_message(*m);
                m->release();
            }
            continue;
        }
        disconnect(connection);
        if (stopping_) break;
        if (connect_once(connection)) continue;
        if (connection) connection.reset();
        forget_found_address();
        // Every failed attempt, refused at once or timed out, is followed by
        // a pause, so a receiver whose sender is down costs no CPU; a shorter
        // one while a failover serves, so that the own sender takes over soon.
        const bool failover = check_failover();
        std::unique_lock<std::mutex> hold(outgoing_lock_);
        outgoing_ready_.wait_for(hold, std::chrono::milliseconds(failover ? failover_retry_pause_ms : retry_pause_ms),
                                 [&] { return stopping_.load(); });
    }
    close_transports();
    connected_ = false;
    connection.reset();
    reset_status(true);
}

void native_receiver::disconnect(std::unique_ptr<tcp_connection>& connection) {
    connected_.store(false, std::memory_order_release);
    // Only what a connection left behind goes: between failed attempts the
    // output may hold frames a parent passed on from its own sender.
    if (connection) queues_->flush();
    queues_->reset_text_version();
    // The stream receivers take data from the old sender's address only and
    // its groups may be gone: the next connection, perhaps to a sender that
    // came back elsewhere, opens its own.
    close_transports();
    if (connection) {
        log_info("disconnected from %s", source_name_.c_str());
        forget_found_address();
        connection.reset();
        reset_status(false);
    }
    std::lock_guard<std::mutex> hold(outgoing_lock_);
    while (!outgoing_.empty()) outgoing_.pop_front()->release();
    outgoing_wake_ = false;
}

void native_receiver::close_transports() {
    // Destroyed once the lock is let go: their threads hand messages to the
    // dispatcher, which tries that lock.
    discard_list gone;
    {
        std::lock_guard<std::mutex> hold(transport_lock_);
        for (stream_slot* slot : {&video_unicast_, &audio_unicast_, &video_multi_tcp_, &audio_multi_tcp_,
                                  &video_quic_, &audio_quic_, &video_multicast_rx_, &audio_multicast_rx_})
            if (slot->receiver != nullptr) gone.push_back(std::move(slot->receiver));
        for (auto& r : retired_) gone.push_back(std::move(r));
        retired_.clear();
        video_multicast_full_ = video_multicast_proxy_ = audio_multicast_ = multicast_stream{};
        multicast_allowed_ = false;
    }
}

void native_receiver::forget_found_address() {
    // An address the finder gave is only good while it lists the name: once
    // the sender is gone, another sender on that host may take its port. The
    // application's (or a route's) address stays, so a receiver given the URL
    // of a source no finder lists reconnects to it.
    if (context_.finder && !source_name_.empty()) set_source_address(given_address_);
}

bool native_receiver::connect_once(std::unique_ptr<tcp_connection>& connection) {
    // Where the finder lists the name, its address wins: a sender that came
    // back on another port is found.
    if (context_.finder && !source_name_.empty()) {
        if (auto url = context_.finder->find_source(source_name_)) set_source_address(*url);
    }
    const std::uint32_t ipv4 = source_ipv4_.load();
    const std::uint16_t port = source_port_.load();
    if (ipv4 == 0 || port == 0) return false;
    tried_ipv4_ = ipv4;
    tried_port_ = port;
    const std::uint32_t local =
        allowed_adapters_.empty() ? 0 : allowed_adapters_[std::size_t(std::rand()) % allowed_adapters_.size()];
    connection = make_tcp_connection(*this, ipv4, port, local);
    if (!connection) return false;
    bool timed_out = false;
    if (!connection->connect(&timed_out)) return false;
    end_failover();
    const bool multicast = connection->multicast_allowed(
        context_.config != nullptr ? *context_.config : Processing::VYN::Config::settings::global(),
        get_local_interfaces());
    {
        std::lock_guard<std::mutex> hold(transport_lock_);
        multicast_allowed_ = multicast;
    }
    connected_.store(true, std::memory_order_release);
    const std::string address = source_address();
    log_info("connected to %s @ %s", source_name_.c_str(), address.c_str());
    if (parent_ == nullptr) publish({{"source-url", address}, {"connection-state", "connected"}});
    send_identity();
    {
        std::shared_lock<std::shared_mutex> hold(context_.quality_lock());
        if (!context_.quality_message_locked().empty())
            queue_metadata(context_.quality_message_locked().c_str(), 0, false, false);
    }
    set_enabled_streams(nullptr, true, false);
    resend_connection_metadata(true);
    return true;
}

void native_receiver::reset_status(bool full) {
    {
        std::unique_lock<std::shared_mutex> hold(audio_format_lock_);
        audio_format_.announced = false;
    }
    {
        std::unique_lock<std::shared_mutex> hold(video_format_lock_);
        video_format_.announced = false;
    }
    {
        std::lock_guard<std::mutex> hold(receive_mode_lock_);
        receive_modes_.clear();
    }
    vyn::common::name_value_list changes;
    // While routed, the stream properties are the route's.
    if (!is_routed()) {
        if (full) {
            for (const char* name : {"audio-codec", "audio-channels", "audio-sample-rate", "audio-receive-mode",
                                     "video-codec", "video-resolution", "video-frame-rate", "video-frame-type",
                                     "video-color-primaries", "video-transfer-function",
                                     "video-matrix-coefficients", "video-has-alpha", "video-receive-mode"})
                changes.emplace_back(name, "");
        } else {
            changes.emplace_back("audio-receive-mode", "");
            changes.emplace_back("video-receive-mode", "");
        }
        changes.emplace_back("audio-present", "false");
        changes.emplace_back("video-present", "false");
    }
    if (parent_ == nullptr) {
        changes.emplace_back("source-url", "");
        changes.emplace_back("connection-state", "disconnected");
    }
    publish(changes);
}

}  // namespace vyn::reference::recv
