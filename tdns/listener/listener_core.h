#pragma once
// The part every discovery-server listener shares: a live copy of the
// server's endpoints with an index by id, a change counter to wait on, the
// owner's callbacks, the id the server gave this listener and its replay
// after the TCP client reconnected, and the posting of requests.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tdns/client/message_client.h"
#include "tdns/endpoints/endpoint_details.h"
#include "tdns/ids/unique_id.h"

namespace vyn::tdns {

class monitor_events;

enum listener_change : uint32_t {
    change_whole_list = 1,
    change_source_stored = 2,
    change_sources_removed = 3,
    change_receiver_stored = 4,
    change_receivers_removed = 5,
};

enum listener_status : uint32_t {
    status_connected = 0,
    status_lost = 1,
    status_destroyed = 2,
    status_failed = 3,
    status_failed_after_check = 4,
    status_stopped = 5,
};

// The owner's callbacks; called without the listener's lock, on the
// client's io thread, the connect thread or the destroying thread.
class listener_event_handler {
public:
    virtual ~listener_event_handler() = default;
    virtual void on_monitor_events(const monitor_events& events) = 0;
    virtual void on_change(uint32_t kind, const std::vector<unique_id>& ids) = 0;
    virtual void on_connection(uint32_t status) = 0;
};

class listener : public message_client {
public:
    using endpoint_ptr = std::shared_ptr<endpoint_details>;
    using endpoint_list = std::list<endpoint_ptr>;
    using endpoint_index = std::map<unique_id, endpoint_ptr>;
    static constexpr uint32_t wait_forever = 0xFFFFFFFFu;
    // Endpoints kept at most, and the bytes they may take together (a record
    // may be as large as a message): a server naming more, or larger ones,
    // has the newcomers dropped. 4 KiB for each of the most endpoints is far
    // more than a facility's records take.
    static constexpr size_t max_endpoints = 65536;
    static constexpr size_t max_endpoint_bytes = size_t(256) << 20;

    ~listener() override;

    // Each is dropped without notice unless the client is usable; a post
    // made before the handshake goes out after it.
    void query();
    void send_control_request(const std::string& xml);
    void send_monitor_request(const std::string& xml);

    // Returns once the counter exceeds last_seen or the time ran out; the
    // result is the counter then.
    uint64_t wait_for_change(uint64_t last_seen, uint32_t timeout_ms);
    uint64_t get_endpoints(endpoint_list& out) const;
    uint64_t get_index(endpoint_index& out) const;
    endpoint_ptr find_endpoint(const unique_id& id) const;
    std::string get_listener_id() const;

    // The handshake is made once the concrete listener is complete.
    void begin() { start(); }

protected:
    listener(const asio::ip::tcp::endpoint& server, listener_event_handler* handler,
             message_client_options options = {});
    // Stops the connection and the writer and tells the owner; the concrete
    // listener's destructor calls it first, so no thread reads its tags later.
    void shut_down();

    void connection_lost() override;
    void reconnected() override;
    void on_disconnected() override;
    void on_connected() override;
    void on_stopped() override;
    virtual std::string query_message() const = 0;

    // Runs update under the lock, counts one change, wakes the waiters, then
    // tells the owner with the ids the update returned.
    void apply_change(const std::function<std::vector<unique_id>()>& update, uint32_t kind);
    // Under the lock held by apply_change. Returns the id, or the nil id
    // when the index did not hold it.
    unique_id erase_endpoint(const unique_id& id);
    std::vector<unique_id> erase_endpoints(const std::vector<unique_id>& ids);
    // Under the lock held by apply_change: replaces the entry of the same
    // name (and its old id in the index) and appends the record. A new name
    // past max_endpoints, or a record past max_endpoint_bytes, is dropped
    // (the nil id) and an earlier record of its name stays.
    unique_id store_endpoint(const endpoint_ptr& record);
    void set_listener_id(const std::string& id);
    void report_events(const monitor_events& events) { handler_->on_monitor_events(events); }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    uint64_t counter_ = 0;
    endpoint_list endpoints_;
    endpoint_index index_;
    // The list entry of each name (there is at most one) and the bytes it
    // was counted for: a long list is not searched once per stored endpoint.
    struct named_entry {
        endpoint_list::iterator at;
        size_t bytes;
    };
    std::unordered_map<std::string, named_entry> by_name_;
    size_t stored_bytes_ = 0;  // of the listed records
    listener_event_handler* handler_;
    std::string listener_id_;
    bool shut_down_ = false;
    std::atomic<bool> asks_again_{false};
    bool told_full_ = false;  // the drops since the list was last below the bounds are logged
};

}  // namespace vyn::tdns
