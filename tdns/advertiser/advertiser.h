#pragma once
// An advertiser announces local senders (sources) or receivers to one
// discovery server and keeps the announcement true: each endpoint's XML when
// it is added, a removal when it goes, "<reconnect/>" and the whole set after
// every reconnection, status changes to the listeners that follow them, and
// the control requests the server forwards, run on a small pool.
//
// source_advertiser and receiver_advertiser are the two kinds; a class built
// on one of them must call shutdown() first thing in its destructor, because
// the connection's threads call into the virtual operations until then.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

#include "core/threads/thread_pool.h"
#include "tdns/advertiser/monitor_subscriptions.h"
#include "tdns/client/message_client.h"
#include "tdns/endpoints/endpoint_details.h"
#include "tdns/messages/control_request.h"
#include "tdns/monitor/monitor.h"

namespace vyn::tdns {

struct advertiser_options : message_client_options {
    std::chrono::milliseconds burst_pause{500};
};

class advertiser : public message_client, public vyn::common::i_status_target {
public:
    // Control requests waiting for a pool worker; past it the server's
    // further requests are dropped until the pool catches up.
    static constexpr size_t max_waiting_controls = 256;

    ~advertiser() override;

    // Announces the record, replacing an endpoint of the same id. A record
    // without a version-4 id is given a fresh one first (the caller sees it).
    // Starts the connection on first use. Ignored once failed or stopped.
    void add(endpoint_details& record);
    void remove(const unique_id& id);
    // A monitor's changes for one announced endpoint.
    void publish(const unique_id& id, const name_value_list& changes) override;

    // Handlers are not owned. Once remove_control_handler returns, the
    // handler is not called again (a call running on another thread is
    // waited for), so its owner may then destroy it.
    void add_control_handler(const unique_id& id, control_request_handler* handler);
    void remove_control_handler(const unique_id& id, control_request_handler* handler);

    // 0 sources, 1 receivers.
    uint32_t kind() const { return kind_; }
    // Ids currently announced, in id order.
    std::vector<unique_id> announced_ids() const;
    monitor_subscriptions& subscriptions() { return subscriptions_; }

    // Stops the connection, the writer, the control pool (queued requests
    // are dropped, running ones finish) and the monitor-events thread.
    // Idempotent.
    void shutdown();

protected:
    advertiser(const asio::ip::tcp::endpoint& server, uint32_t kind, advertiser_options options);

    // reconnection_handler (io thread).
    void connection_lost() override;
    void reconnected() override;
    // connection_manager (connect thread).
    void on_connected() override;
    void on_disconnected() override;
    void on_stopped() override;

    // The kind's removal message for an id.
    virtual std::string removal_message(const unique_id& id) const = 0;
    // Runs a decoded request for this kind; the source kind takes none.
    virtual bool accepts_control_requests() const = 0;

    // Shared reading of server messages (decoded text).
    void handle_server_message(const std::string& text) override;
    void handle_monitor_request(const std::string& text);
    void handle_remove_listener(const std::string& text);
    void handle_server_control_request(const std::string& text);

private:
    void post_announced();
    void run_control(control_request_handler* handler, const control_request& request);

    const uint32_t kind_;
    monitor_subscriptions subscriptions_;

    std::mutex handler_lock_;
    std::condition_variable handler_idle_;
    std::map<unique_id, std::vector<control_request_handler*>> control_handlers_;
    std::map<control_request_handler*, int> running_handlers_;
    size_t waiting_controls_ = 0;
    Utilities::Thread::thread_pool control_pool_{2, 10};

    mutable std::mutex announced_lock_;
    std::map<unique_id, std::shared_ptr<const std::string>> announced_;

    std::mutex shutdown_lock_;
    bool shut_down_ = false;
    std::atomic<bool> announces_again_{false};
};

// Announces sources: probe "<source/><advertiser/>", removals
// "<remove_source><source_id>ID</source_id></remove_source>".
class source_advertiser : public advertiser {
public:
    explicit source_advertiser(const asio::ip::tcp::endpoint& server, advertiser_options options = {});
    ~source_advertiser() override;

protected:
    std::string probe_tag() const override { return "<source/><advertiser/>"; }
    std::string kind_tag() const override { return "<advertiser/><source/>"; }
    std::string removal_message(const unique_id& id) const override;
    bool accepts_control_requests() const override { return false; }
};

// Announces receivers and runs the "<control_receiver>" requests sent to them.
class receiver_advertiser : public advertiser {
public:
    explicit receiver_advertiser(const asio::ip::tcp::endpoint& server, advertiser_options options = {});
    ~receiver_advertiser() override;

protected:
    std::string probe_tag() const override { return "<receiver/><advertiser/>"; }
    std::string kind_tag() const override { return "<advertiser/><receiver/>"; }
    std::string removal_message(const unique_id& id) const override;
    bool accepts_control_requests() const override { return true; }
};

}  // namespace vyn::tdns
