/*
 * Moves property events from the core's callbacks to application threads through one bounded
 * queue, with event_mutex_ guarding each access to it. A message is flattened into one entry per
 * property and waiters are woken; wait_for_event then takes everything queued in a single swap.
 * Removed endpoints and a lost connection go to the derived class through its subscription hooks,
 * which run without event_mutex_ held.
 */
#include "tdns/listener/listener_event_queue.h"

#include <chrono>

#include "tdns/messages/monitor_events.h"

namespace vyn::common {

using vyn::tdns::unique_id;

void listener::on_monitor_events(const vyn::tdns::monitor_events& message) {
    bool appended = false;
    {
        std::lock_guard<std::mutex> g(event_mutex_);
        // Every endpoint the message names is queued: the server forwards
        // only what this listener subscribed to.
        for (const auto& [listener_id, endpoints] : message.events()) {
            for (const auto& [id, properties] : endpoints) {
                const std::string text = id.to_string();
                for (const auto& [name, value] : properties) {
                    // At 512 entries the oldest is dropped before each push, so one message with
                    // 600 properties leaves only its last 512.
                    if (queue_.size() >= max_queued_events) queue_.pop_front();
                    queue_.push_back({text, name, value});
                    appended = true;
                }
            }
        }
    }
    // Sent after the lock is released, so a woken thread need not block on it. The first waiter to
    // get the mutex takes the whole queue; the others find it empty and go on waiting.
    if (appended) event_cv_.notify_all();
}

void listener::on_change(uint32_t kind, const std::vector<unique_id>& ids) {
    if (kind == vyn::tdns::change_sources_removed || kind == vyn::tdns::change_receivers_removed)
        remove_subscriptions(ids);
}

void listener::on_connection(uint32_t status) {
    if (status == vyn::tdns::status_connected) {
        connected_ = true;
        return;
    }
    // Only the first report of one loss clears.
    if (!connected_.exchange(false)) return;
    clear_subscriptions();
    std::lock_guard<std::mutex> g(event_mutex_);
    queue_.clear();
}

void listener::subscribe(const char* id) { change_subscription(id, true); }
void listener::unsubscribe(const char* id) { change_subscription(id, false); }

void listener::change_subscription(const char* id, bool subscribe) {
    if (!id) return;
    const unique_id parsed = unique_id::parse(id);
    if (!parsed.is_v4()) return;
    set_subscription(parsed, subscribe);
}

std::unique_ptr<listener::event_list> listener::wait_for_event(uint32_t timeout_ms) {
    auto batch = std::make_unique<event_list>();
    std::unique_lock<std::mutex> l(event_mutex_);
    auto ready = [&] { return !queue_.empty(); };
    if (timeout_ms == vyn::tdns::listener::wait_forever)
        event_cv_.wait(l, ready);
    else
        event_cv_.wait_until(l, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms), ready);
    if (queue_.empty()) return nullptr;
    // The new batch is empty, so the swap also empties the queue, without copying a string.
    batch->events.swap(queue_);
    return batch;
}

size_t listener::queued_events() const {
    std::lock_guard<std::mutex> g(event_mutex_);
    return queue_.size();
}

}  // namespace vyn::common
