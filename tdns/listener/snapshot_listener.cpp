/*
 * Connects the public listeners to a core that follows the server: the core holds the endpoint
 * list and sends requests, while this class keeps the subscribed ids and the number of the last
 * change the application has seen. open must run before the methods that use core_. take_snapshot
 * records the change number, and wait_for_change compares against it, so the two are meant to be
 * called in turn. lock_ guards the subscribed ids and that number.
 */
#include "tdns/listener/snapshot_listener.h"

#include <mutex>

#include "tdns/client/server_list.h"
#include "tdns/messages/control_request.h"
#include "tdns/messages/monitor_request.h"

namespace vyn::common {

using vyn::tdns::unique_id;

template <class Core, uint32_t Kind>
void snapshot_listener<Core, Kind>::open(vyn::tdns::message_client_options options) {
    core_ = Core::make(server_endpoint(), this, options);
    core_->query();  // waits in the queue until the handshake succeeded
}

// Does nothing when open never ran. The final classes call it from their own destructors, while
// the overrides that the core calls back into still exist.
template <class Core, uint32_t Kind>
void snapshot_listener<Core, Kind>::close() {
    if (core_) core_->destroy();
}

template <class Core, uint32_t Kind>
snapshot_listener<Core, Kind>::~snapshot_listener() {
    // Whoever still held the lock for a moment is gone before the maps are.
    std::unique_lock<std::shared_mutex> g(lock_);
}

template <class Core, uint32_t Kind>
std::unique_ptr<endpoint_snapshot> snapshot_listener<Core, Kind>::take_snapshot() {
    auto s = std::make_unique<endpoint_snapshot>();
    {
        // Exclusive, because last_change_ is written; it also keeps the subscribed ids from
        // changing between the listing and their copy.
        std::unique_lock<std::shared_mutex> g(lock_);
        last_change_ = core_->get_endpoints(s->endpoints);
        s->subscribed = subscribed_;
    }
    // An empty list gives null, yet last_change_ has already moved on, so the next wait does not
    // report this same state again.
    if (s->endpoints.empty()) return nullptr;
    return s;
}

template <class Core, uint32_t Kind>
bool snapshot_listener<Core, Kind>::wait_for_change(uint32_t timeout_ms) {
    // The number is copied out so that lock_ is free during the wait; holding it would block
    // snapshots and subscriptions for the whole timeout. With 7 seen, a core that returns 7 gives
    // false and one that returns 8 gives true.
    uint64_t seen;
    {
        std::shared_lock<std::shared_mutex> g(lock_);
        seen = last_change_;
    }
    return core_->wait_for_change(seen, timeout_ms) != seen;
}

template <class Core, uint32_t Kind>
bool snapshot_listener<Core, Kind>::is_subscribed(const unique_id& id) const {
    std::shared_lock<std::shared_mutex> g(lock_);
    return subscribed_.count(id) != 0;
}

template <class Core, uint32_t Kind>
void snapshot_listener<Core, Kind>::clear_subscriptions() {
    std::unique_lock<std::shared_mutex> g(lock_);
    subscribed_.clear();
}

template <class Core, uint32_t Kind>
void snapshot_listener<Core, Kind>::remove_subscriptions(const std::vector<unique_id>& ids) {
    std::unique_lock<std::shared_mutex> g(lock_);
    for (const auto& id : ids) subscribed_.erase(id);
}

template <class Core, uint32_t Kind>
void snapshot_listener<Core, Kind>::set_subscription(const unique_id& id, bool subscribe) {
    auto endpoint = core_->find_endpoint(id);
    if (!endpoint) return;  // not listed: the application subscribes again once it is
    std::unique_lock<std::shared_mutex> g(lock_);
    const auto& properties = endpoint->monitor_capabilities_const();
    // An endpoint without monitor capabilities gets no request, but its id is still recorded
    // below.
    if (!properties.empty()) {
        // The server fills in this listener's id.
        vyn::tdns::monitor_request request(Kind);
        request.unsubscribe = !subscribe;
        request.id = id;
        for (const auto& p : properties) request.properties.push_back(p.name);
        core_->send_monitor_request(request.to_xml());
    }
    // Done under the same lock as the send, so two threads changing one id leave the set matching
    // the request that was sent last.
    if (subscribe) subscribed_.insert(id);
    else subscribed_.erase(id);
}

// The member definitions are in this source file and not in the header, so other files can link
// only to the combinations instantiated here; a new one needs its own line.
template class snapshot_listener<vyn::tdns::source_listener, 0>;
template class snapshot_listener<vyn::tdns::receiver_listener, 1>;

std::optional<asio::ip::tcp::endpoint> listener_server(const Processing::VYN::Config::settings& store,
                                                       const char* url_address) {
    return vyn::tdns::first_usable_server(vyn::tdns::server_list_text(url_address, store));
}

namespace receiver {

// True means the request was handed to the core, not that the receiver has connected.
bool listener::send_connect(const char* receiver_id, const char* source_name) {
    if (!receiver_id) return false;
    const unique_id id = unique_id::parse(receiver_id);
    if (!id.is_v4()) return false;
    auto endpoint = core_->find_endpoint(id);
    if (!endpoint) return false;
    bool has_connect = false;
    for (const auto& c : endpoint->control_capabilities_const()) has_connect |= c.name == "connect";
    if (!has_connect) return false;
    vyn::tdns::control_request request(vyn::tdns::request_kind_receiver);
    request.id = id;
    request.command = "connect";
    // A null source name is sent as an empty argument, not refused.
    request.args.push_back({"source-name", "string", source_name ? source_name : ""});
    core_->send_control_request(request.to_xml());
    return true;
}

}  // namespace receiver

}  // namespace vyn::common
