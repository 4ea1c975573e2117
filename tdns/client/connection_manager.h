#pragma once
// Base of every advertiser and listener that speaks the encoded protocol:
// owns one managed TCP client, waits for its first connection on a connect
// thread, probes the server raw with "<query/>" and the subclass's tag, and
// reports connected, disconnected (with an error text) or stopped. The check
// is made once; later losses are handled by the client and the subclass's
// reconnection_handler operations.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/threads/self_detaching_thread.h"
#include "tdns/client/tcp_client.h"

namespace vyn::tdns {

struct manager_options {
    client_options client;
    // How long the server may take to answer the probe, measured on now().
    std::chrono::milliseconds check_timeout{30000};
    // Longest single wait for the answer.
    std::chrono::milliseconds check_slice{5000};
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

class connection_manager : public reconnection_handler {
public:
    ~connection_manager() override;
    connection_manager(const connection_manager&) = delete;
    connection_manager& operator=(const connection_manager&) = delete;

    void start();
    void stop();
    void set_compatible(bool ok);
    bool is_compatible() const;
    // 2 not yet known, 0 compatible, 1 incompatible.
    int compatibility() const;
    void set_error(const std::string& text);
    bool has_error() const;
    std::string error_text() const;
    bool is_connecting() const { return connecting_; }
    bool is_stopped() const { return stopped_; }

protected:
    connection_manager(const asio::ip::tcp::endpoint& server, msg_encoder* encoder, manager_options options);

    virtual void on_disconnected() = 0;
    virtual void on_connected() = 0;
    virtual void on_stopped() = 0;
    // On the client's io thread, with the text as received (not decoded).
    virtual void handle_server_message(const std::string& text) = 0;
    virtual std::string probe_tag() const = 0;
    virtual std::string kind_tag() const = 0;

    // The current client, possibly none.
    std::shared_ptr<client> current_client() const;
    const asio::ip::tcp::endpoint& server_endpoint() const { return server_; }
    void destroy_client();

private:
    void connect_thread();
    std::shared_ptr<client> make_client();
    bool creation_failed(std::unique_lock<std::mutex>& state, bool first);
    bool check_compatibility(std::unique_lock<std::mutex>& state);
    void record(const char* text);

    manager_options options_;
    asio::ip::tcp::endpoint server_;
    msg_encoder* encoder_;
    std::atomic<bool> has_error_{false};
    std::atomic<bool> connecting_{false};
    std::atomic<bool> stopped_{false};
    std::string error_text_;
    int compatibility_ = 2;
    std::condition_variable compatibility_cv_;
    std::mutex start_lock_;
    mutable std::mutex error_lock_;
    mutable std::mutex state_lock_;
    mutable std::mutex client_lock_;
    std::shared_ptr<client> client_;
    // Lets go of itself once a run has ended: a manager that stays connected
    // (or is never stopped) keeps no finished thread.
    self_detaching_thread thread_;
};

}  // namespace vyn::tdns
