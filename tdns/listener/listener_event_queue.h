#pragma once
// The common base of the public sender and receiver listeners: it turns the
// server's monitor events into property events in a queue of at most 512
// (the oldest go first), lets application threads wait for them and take
// them in one batch, keeps the batches handed out until they are freed, and
// follows the connection: a lost one forgets queued events and subscriptions.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "tdns/listener/handed_out.h"
#include "tdns/listener/listener_core.h"

namespace vyn::common {

class listener : public vyn::tdns::listener_event_handler {
public:
    static constexpr size_t max_queued_events = 512;

    struct event {
        std::string id;
        std::string name;
        std::string value;
    };
    // One batch; the public array built over it points into its strings.
    struct event_list {
        std::deque<event> events;
        const void* array = nullptr;
    };

    explicit listener(const asio::ip::tcp::endpoint& server) : server_(server) {}
    ~listener() override = default;

    void on_monitor_events(const vyn::tdns::monitor_events& events) override;
    void on_change(uint32_t kind, const std::vector<vyn::tdns::unique_id>& ids) override;
    void on_connection(uint32_t status) override;

    virtual bool wait_for_change(uint32_t timeout_ms) = 0;

    // Null, or text that is no version-4 id, does nothing.
    void subscribe(const char* id);
    void unsubscribe(const char* id);
    bool is_connected() const { return connected_.load(); }
    const asio::ip::tcp::endpoint& server_endpoint() const { return server_; }

    // Every queued event, waiting up to the timeout (0xFFFFFFFF: no limit);
    // null when none came.
    std::unique_ptr<event_list> wait_for_event(uint32_t timeout_ms);
    // Kept under its array's address until released.
    void keep_event_list(std::unique_ptr<event_list> batch) {
        const void* array = batch ? batch->array : nullptr;
        handed_out_.keep(array, std::move(batch));
    }
    void release_event_list(const void* array) { handed_out_.release(array); }
    static void free_event_list(std::unique_ptr<event_list> batch) { batch.reset(); }
    // For tests: events waiting.
    size_t queued_events() const;

protected:
    virtual void clear_subscriptions() = 0;
    virtual void remove_subscriptions(const std::vector<vyn::tdns::unique_id>& ids) = 0;
    virtual void set_subscription(const vyn::tdns::unique_id& id, bool subscribe) = 0;

private:
    void change_subscription(const char* id, bool subscribe);

    mutable std::mutex event_mutex_;
    std::condition_variable event_cv_;
    std::deque<event> queue_;
    handed_out<event_list> handed_out_;
    asio::ip::tcp::endpoint server_;
    std::atomic<bool> connected_{false};
};

}  // namespace vyn::common
