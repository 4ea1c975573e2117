#pragma once
// An advertiser's record of which listener follows which status properties of
// which announced endpoint, the last value of every property, and the thread
// that sends the resulting monitor-events messages at most one burst every
// 500 ms. Properties an endpoint declares with autosub go to every listener
// ("*") without a subscription.
//
// State is kept to what is current: a listener that leaves, an endpoint that
// goes and an unsubscribed property take their entries with them, and after a
// reconnection the events are rebuilt from the current subscriptions and
// values, not replayed. While the advertiser is not connected, events are
// merged into one waiting message per property instead of queueing one
// message per change.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tdns/endpoints/endpoint_details.h"
#include "tdns/messages/monitor_events.h"
#include "tdns/messages/monitor_request.h"

namespace vyn::tdns {

using vyn::common::name_value_list;

class monitor_subscriptions {
public:
    // Listeners followed at once; a server naming more gets no more (our
    // server admits as many connections).
    static constexpr size_t max_listeners = 4096;

    // Sends one text encoded at once; false when it cannot be sent.
    using send_fn = std::function<bool(const std::string& text)>;

    // False while messages sent another way must go first (a burst then
    // waits for it): the advertiser's announcements precede the events of
    // what they announce.
    using ready_fn = std::function<bool()>;

    monitor_subscriptions(uint32_t kind, send_fn send,
                          std::chrono::milliseconds burst_pause = std::chrono::milliseconds(500),
                          ready_fn ready = nullptr);
    ~monitor_subscriptions();
    monitor_subscriptions(const monitor_subscriptions&) = delete;
    monitor_subscriptions& operator=(const monitor_subscriptions&) = delete;

    void add_endpoint(const endpoint_details& record);
    void remove_endpoint(const unique_id& id);
    void subscribe(const monitor_request& request);
    void unsubscribe(const monitor_request& request);
    void remove_listener(const std::string& listener_id);
    void publish(const unique_id& id, const name_value_list& changes);
    // After a reconnection: queues the current value of every property each
    // listener should hold, in place of whatever was waiting.
    void resend_all();
    // Whether the advertiser's messages reach the server now; while not,
    // queued events coalesce.
    void set_connected(bool connected);

    void start();
    // Final: empties the queue and joins the thread.
    void stop();

    // For tests: messages waiting, and the listeners subscribed to a property.
    size_t queued() const;
    std::set<std::string> subscribers(const std::string& property, const unique_id& id) const;
    size_t remembered_endpoints() const;

private:
    monitor_events build_events(const unique_id& id, const name_value_list& pairs) const;
    void queue_locked(std::shared_ptr<monitor_events> events);
    void drop_subscription_locked(const std::string& property, const unique_id& id, const std::string& listener);
    void thread_main();

    const uint32_t kind_;
    const send_fn send_;
    const ready_fn ready_;
    const std::chrono::milliseconds burst_pause_;

    std::deque<std::shared_ptr<monitor_events>> event_queue_;
    std::map<std::string, std::map<unique_id, std::set<std::string>>> subscribers_by_property_;
    std::map<std::string, std::map<unique_id, std::set<std::string>>> subscriptions_by_listener_;
    std::map<std::string, std::set<unique_id>> autosub_properties_;
    std::map<unique_id, std::vector<property_t>> declared_properties_;
    std::set<unique_id> announced_;
    std::map<unique_id, std::map<std::string, std::string>> property_values_;
    bool connected_ = false;

    mutable std::mutex lock_;
    std::condition_variable event_cv_;
    std::thread thread_;
    bool running_ = true;
};

}  // namespace vyn::tdns
