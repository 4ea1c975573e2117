// Routing and failover: while a nested wrapper serves another source, the
// application's calls are forwarded to it and the receiver's own sender
// only hears that every stream is off.
#include <strings.h>

#include "recv/receiver/native_receiver.h"
#include "recv/receiver/receiver_wrapper.h"

namespace vyn::reference::recv {

namespace {

constexpr stream_selection all_off{0, 0, 0};

}  // namespace

std::unique_ptr<receiver_wrapper> native_receiver::make_nested(const std::string& name, const std::string& address,
                                                               const stream_selection& streams) {
    receiver_wrapper::nested_options o;
    o.color_format = color_format_;
    o.color_format_alpha = color_format_alpha_;
    o.high_bit_depth = high_bit_depth_;
    o.output_unrestricted = output_unrestricted_;
    o.deinterlace = deinterlace_;
    o.audio_factory = audio_factory_;
    return std::make_unique<receiver_wrapper>(name, address, o, *this, routing_hops_ - 1, context_, streams);
}

void native_receiver::set_route(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> one_change(route_change_lock_);
    {
        std::lock_guard<std::mutex> hold(switch_lock_);
        ++switching_;
    }
    signal_status_change();
    std::unique_lock<std::shared_mutex> hold(route_lock_);
    stream_selection selection = requested_;
    bool first = true;
    // The lock is let go while a nested wrapper is destroyed, since its
    // threads call back into this receiver; whatever was installed meanwhile
    // goes the same way, so one nested wrapper is left at the end.
    while (nested_ != nullptr) {
        if (first) selection = nested_->get_enabled_streams();
        first = false;
        std::unique_ptr<receiver_wrapper> old = std::move(nested_);
        routed_ = false;
        route_suspended_ = true;
        hold.unlock();
        old.reset();
        hold.lock();
        route_suspended_ = false;
    }
    // A route, made or cleared by the sender, ends any failover.
    failover_active_ = false;
    set_enabled_streams(&all_off, true, true);
    if (name.empty() && address.empty()) {
        set_enabled_streams(&selection, true, true);
    } else if (!stopping_) {
        nested_ = make_nested(name, address, selection);
        routed_ = true;
    }
    {
        std::lock_guard<std::mutex> h(switch_lock_);
        --switching_;
    }
    switch_done_.notify_all();
}

void native_receiver::set_failover(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> hold(failover_lock_);
    failover_name_ = name;
    failover_ip_ = address;
}

bool native_receiver::check_failover() {
    if (failover_active_) return true;
    if (routing_hops_ < 1) return false;
    std::string name, address;
    {
        std::lock_guard<std::mutex> hold(failover_lock_);
        name = failover_name_;
        address = failover_ip_;
    }
    if (name.empty() && address.empty()) return false;
    // The source that just failed is no failover.
    std::uint32_t ipv4 = 0;
    std::uint16_t port = 0;
    if (!address.empty() && parse_source_address(address, ipv4, port) &&
        ((ipv4 == source_ipv4_.load() && port == source_port_.load()) || (ipv4 == tried_ipv4_ && port == tried_port_)))
        return false;
    if (!name.empty() && strcasecmp(name.c_str(), source_name_.c_str()) == 0) return false;
    std::unique_lock<std::shared_mutex> hold(route_lock_);
    {
        // A route change that let the lock go to destroy a nested wrapper
        // owns the slot until it ends.
        std::lock_guard<std::mutex> h(switch_lock_);
        if (switching_ != 0) return failover_active_;
    }
    if (nested_ != nullptr || stopping_) return failover_active_;
    nested_ = make_nested(name, address, requested_);
    routed_ = true;
    failover_active_ = true;
    return true;
}

void native_receiver::end_failover() {
    if (!failover_active_) return;
    set_route(std::string(), std::string());
    failover_active_ = false;
}

bool native_receiver::wait_while_switching() {
    std::unique_lock<std::mutex> hold(switch_lock_);
    if (switching_ == 0) return false;
    switch_done_.wait(hold, [&] { return switching_ == 0; });
    return true;
}

void native_receiver::signal_status_change() {
    std::shared_lock<std::shared_mutex> hold(route_lock_);
    if (nested_ != nullptr) nested_->signal_status_change();
    else queues_->abort_capture();
}

bool native_receiver::is_connected() const {
    if (connected_.load(std::memory_order_acquire)) return true;
    std::shared_lock<std::shared_mutex> hold(route_lock_);
    return nested_ != nullptr && nested_->get_no_connections() > 0;
}

// The forwarders: the nested wrapper when one serves (kept alive by the read
// side of the lock), this receiver's own queues otherwise.
int native_receiver::capture_v3(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v3_t* audio,
                                VYNlib_metadata_frame_t* metadata, std::uint32_t timeout_ms) {
    std::shared_lock<std::shared_mutex> hold(route_lock_);
    if (nested_ != nullptr) return nested_->capture_v3(video, audio, metadata, timeout_ms);
    hold.unlock();
    return queues_->capture(video, audio, metadata, timeout_ms);
}

int native_receiver::capture_v2(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v2_t* audio,
                                VYNlib_metadata_frame_t* metadata, std::uint32_t timeout_ms) {
    std::shared_lock<std::shared_mutex> hold(route_lock_);
    if (nested_ != nullptr) return nested_->capture_v2(video, audio, metadata, timeout_ms);
    hold.unlock();
    return queues_->capture_v2(video, audio, metadata, timeout_ms);
}

void native_receiver::get_performance(VYNlib_recv_performance_t* total, VYNlib_recv_performance_t* dropped) const {
    std::shared_lock<std::shared_mutex> hold(route_lock_);
    if (nested_ != nullptr) nested_->get_performance(total, dropped);
    else queues_->get_performance(total, dropped);
}

void native_receiver::get_queue(VYNlib_recv_queue_t* queue) const {
    std::shared_lock<std::shared_mutex> hold(route_lock_);
    if (nested_ != nullptr) nested_->get_queue(queue);
    else queues_->get_queue(queue);
}

bool native_receiver::push_metadata_frame(const VYNlib_metadata_frame_t& frame) {
    std::shared_lock<std::shared_mutex> hold(route_lock_);
    if (nested_ != nullptr) return nested_->push_metadata_frame(frame);
    return queues_->push_metadata_output(frame);
}

bool native_receiver::read_source_status(source_status& out) {
    std::shared_lock<std::shared_mutex> hold(route_lock_);
    if (nested_ != nullptr) return nested_->read_source_status(out);
    hold.unlock();
    out = queues_->sender().status();
    return true;
}

}  // namespace vyn::reference::recv
