/*
 * Decides which listeners hear of an endpoint's property changes and sends those changes in bursts
 * from its own thread. publish remembers the newest values, build_events addresses them to "*" or
 * to the subscribed listeners, and queue_locked hands the result to thread_main. Subscriptions are
 * held in two indexes, by property and by listener, which have to change together. One mutex
 * guards all of this and stays held while send_ and ready_ run, so neither callback may call back
 * into this object.
 */
#include "tdns/advertiser/monitor_subscriptions.h"

namespace vyn::tdns {

monitor_subscriptions::monitor_subscriptions(uint32_t kind, send_fn send, std::chrono::milliseconds burst_pause,
                                             ready_fn ready)
    : kind_(kind), send_(std::move(send)), ready_(std::move(ready)), burst_pause_(burst_pause) {}

monitor_subscriptions::~monitor_subscriptions() { stop(); }

void monitor_subscriptions::add_endpoint(const endpoint_details& record) {
    std::lock_guard<std::mutex> g(lock_);
    const unique_id& id = record.id();
    announced_.insert(id);
    std::vector<property_t> declared;
    for (const auto& p : record.monitor_capabilities_const()) {
        // Properties with autosub go to "*" without a subscription. Only the others are declared,
        // and subscribe accepts declared names alone.
        if (p.autosub) autosub_properties_[p.name].insert(id);
        else declared.push_back(p);
    }
    if (!declared.empty()) declared_properties_[id] = std::move(declared);
}

void monitor_subscriptions::remove_endpoint(const unique_id& id) {
    std::lock_guard<std::mutex> g(lock_);
    announced_.erase(id);
    declared_properties_.erase(id);
    for (auto it = autosub_properties_.begin(); it != autosub_properties_.end();) {
        it->second.erase(id);
        // build_events treats a name's mere presence here as autosub, so a name with no endpoints
        // left must be erased. erase returns the next iterator, which keeps the loop valid.
        it = it->second.empty() ? autosub_properties_.erase(it) : std::next(it);
    }
    // Its subscribers stay (they hear of it again if it comes back under the
    // same id, with the values its monitor then publishes); its old values go.
    property_values_.erase(id);
}

void monitor_subscriptions::subscribe(const monitor_request& request) {
    if (request.unsubscribe) return;
    std::lock_guard<std::mutex> g(lock_);
    auto declared = declared_properties_.find(request.id);
    if (declared == declared_properties_.end() || request.listener_id.empty()) return;
    // The limit stops new listeners only; one already known may still add subscriptions when the
    // table is full.
    if (!subscriptions_by_listener_.count(request.listener_id) && subscriptions_by_listener_.size() >= max_listeners)
        return;
    std::vector<std::string> accepted;
    for (const auto& name : request.properties) {
        bool known = false;
        for (const auto& p : declared->second) known = known || p.name == name;
        if (!known) continue;
        // Both indexes get the same entry: this one finds the listeners for a change, the next
        // finds what to drop when a listener goes.
        subscribers_by_property_[name][request.id].insert(request.listener_id);
        subscriptions_by_listener_[request.listener_id][request.id].insert(name);
        accepted.push_back(name);
    }
    // Names that were not declared are skipped one by one; the request has an effect if at least
    // one was accepted.
    if (accepted.empty()) return;
    // A new subscriber hears the current values at once.
    name_value_list current;
    if (auto values = property_values_.find(request.id); values != property_values_.end())
        for (const auto& name : accepted)
            if (auto v = values->second.find(name); v != values->second.end()) current.emplace_back(name, v->second);
    // build_events addresses everyone subscribed to these names, so earlier subscribers of the
    // endpoint receive the values again too.
    if (!current.empty()) queue_locked(std::make_shared<monitor_events>(build_events(request.id, current)));
}

// Clears one entry from the property index and prunes the levels it leaves empty, so dropping the
// last listener of a property's only endpoint removes the property as well. The caller holds lock_
// and updates the listener index itself.
void monitor_subscriptions::drop_subscription_locked(const std::string& property, const unique_id& id,
                                                     const std::string& listener) {
    auto by_name = subscribers_by_property_.find(property);
    if (by_name == subscribers_by_property_.end()) return;
    auto by_endpoint = by_name->second.find(id);
    if (by_endpoint == by_name->second.end()) return;
    by_endpoint->second.erase(listener);
    if (by_endpoint->second.empty()) by_name->second.erase(by_endpoint);
    if (by_name->second.empty()) subscribers_by_property_.erase(by_name);
}

void monitor_subscriptions::unsubscribe(const monitor_request& request) {
    if (!request.unsubscribe) return;
    std::lock_guard<std::mutex> g(lock_);
    // The endpoint need not be announced at this point, since subscriptions outlive its removal.
    for (const auto& name : request.properties) drop_subscription_locked(name, request.id, request.listener_id);
    // The listener's own view loses the same names.
    auto mine = subscriptions_by_listener_.find(request.listener_id);
    if (mine == subscriptions_by_listener_.end()) return;
    auto names = mine->second.find(request.id);
    if (names != mine->second.end()) {
        for (const auto& name : request.properties) names->second.erase(name);
        if (names->second.empty()) mine->second.erase(names);
    }
    // A listener with nothing left is forgotten, which frees its place under max_listeners.
    if (mine->second.empty()) subscriptions_by_listener_.erase(mine);
}

void monitor_subscriptions::remove_listener(const std::string& listener_id) {
    std::lock_guard<std::mutex> g(lock_);
    auto mine = subscriptions_by_listener_.find(listener_id);
    if (mine == subscriptions_by_listener_.end()) return;
    // drop_subscription_locked changes only the property index, so the entries walked here stay
    // valid; the listener's own entry is erased after the loop.
    for (const auto& [id, names] : mine->second)
        for (const auto& name : names) drop_subscription_locked(name, id, listener_id);
    subscriptions_by_listener_.erase(mine);
}

void monitor_subscriptions::publish(const unique_id& id, const name_value_list& changes) {
    std::lock_guard<std::mutex> g(lock_);
    auto& values = property_values_[id];
    // Changes are laid over the remembered values: with a=1 and b=2 stored, a change b=3 leaves
    // a=1 and b=3, and only b is sent. Values are kept even when nobody listens, so that subscribe
    // and resend_all can deliver them later.
    for (const auto& [name, value] : changes) values[name] = value;
    queue_locked(std::make_shared<monitor_events>(build_events(id, changes)));
}

void monitor_subscriptions::resend_all() {
    std::lock_guard<std::mutex> g(lock_);
    auto all = std::make_shared<monitor_events>(kind_);
    for (const auto& [id, values] : property_values_) {
        // Values published under an id that is not announced are remembered but left out here.
        if (!announced_.count(id)) continue;
        all->merge_all(build_events(id, name_value_list(values.begin(), values.end())));
    }
    // Whatever waited is older than this.
    event_queue_.clear();
    queue_locked(all);
}

void monitor_subscriptions::set_connected(bool connected) {
    {
        // thread_main holds this lock through a burst, so the state changes only after a burst in
        // progress has been sent.
        std::lock_guard<std::mutex> g(lock_);
        connected_ = connected;
    }
    event_cv_.notify_all();
}

monitor_events monitor_subscriptions::build_events(const unique_id& id, const name_value_list& pairs) const {
    monitor_events out(kind_);
    for (const auto& [name, value] : pairs) {
        // Autosub is tested first, so such a property goes out once to "*" and not again to single
        // listeners. A name with neither route adds nothing, and queue_locked discards a result
        // that stays empty.
        if (autosub_properties_.count(name)) {
            out.merge("*", {{id, {{name, value}}}});
            continue;
        }
        auto by_name = subscribers_by_property_.find(name);
        if (by_name == subscribers_by_property_.end()) continue;
        auto by_endpoint = by_name->second.find(id);
        if (by_endpoint == by_name->second.end()) continue;
        for (const auto& listener : by_endpoint->second) out.merge(listener, {{id, {{name, value}}}});
    }
    return out;
}

void monitor_subscriptions::queue_locked(std::shared_ptr<monitor_events> events) {
    if (events->empty()) return;
    // Three publishes while disconnected thus leave one message, not three. Once connected, new
    // messages line up behind it. The caller holds lock_.
    if (!connected_ && !event_queue_.empty()) {
        // Nothing is sent meanwhile: one waiting message holds the newest values.
        event_queue_.back()->merge_all(*events);
    } else {
        event_queue_.push_back(std::move(events));
    }
    event_cv_.notify_all();
}

void monitor_subscriptions::start() {
    std::lock_guard<std::mutex> g(lock_);
    // Repeated calls keep the first thread, and after stop no new one is started, because running_
    // is never set again.
    if (thread_.joinable() || !running_) return;
    thread_ = std::thread([this] { thread_main(); });
}

void monitor_subscriptions::stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        // Changed under the lock so that the thread cannot miss it between testing its condition
        // and going to sleep.
        running_ = false;
        event_queue_.clear();
    }
    event_cv_.notify_all();
    // Joined without the lock, which the thread needs to wake up and leave. A call from the events
    // thread itself skips the join, as a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void monitor_subscriptions::thread_main() {
    std::unique_lock<std::mutex> l(lock_);
    while (running_) {
        event_cv_.wait(l, [&] { return !running_ || (connected_ && !event_queue_.empty()); });
        if (!running_) return;
        if (ready_ && !ready_()) {
            // Nothing signals this condition variable when ready_ would turn true, so it is asked
            // again every 5 ms. The wait releases the lock, letting publishes and stop through.
            event_cv_.wait_for(l, std::chrono::milliseconds(5), [&] { return !running_; });
            continue;
        }
        // One burst: everything queued by now.
        while (!event_queue_.empty()) {
            auto events = std::move(event_queue_.front());
            event_queue_.pop_front();
            send_(events->to_xml());
        }
        // Messages queued during the pause do not cut it short, since its condition looks only at
        // running_. With a pause of 500 ms, changes published 100 and 300 ms after a burst leave
        // together in the next one, while stop ends the pause at once.
        event_cv_.wait_for(l, burst_pause_, [&] { return !running_; });
    }
}

size_t monitor_subscriptions::queued() const {
    std::lock_guard<std::mutex> g(lock_);
    return event_queue_.size();
}

// Returns a copy, so the caller can read it after the lock is released; an unknown property or
// endpoint gives an empty set.
std::set<std::string> monitor_subscriptions::subscribers(const std::string& property, const unique_id& id) const {
    std::lock_guard<std::mutex> g(lock_);
    auto by_name = subscribers_by_property_.find(property);
    if (by_name == subscribers_by_property_.end()) return {};
    auto by_endpoint = by_name->second.find(id);
    return by_endpoint == by_name->second.end() ? std::set<std::string>{} : by_endpoint->second;
}

// Counts endpoints with stored values, whether or not they are announced.
size_t monitor_subscriptions::remembered_endpoints() const {
    std::lock_guard<std::mutex> g(lock_);
    return property_values_.size();
}

}  // namespace vyn::tdns
