#pragma once
// The connection of this process to one host's source-list service. Every
// finder of the process that follows the host reads the same documents, so
// they share one connection: each subscribes and takes the host's whole
// list whenever it changes (and at once when it subscribes), and applies
// its own group filter. The connection ends with its last holder.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "core/threads/counting_wait.h"
#include "discovery/source_record.h"

namespace vyn::reference::mdns {

class source_list_connection {
public:
    // A message longer than this is no services document: the connection is
    // dropped and made again.
    static constexpr size_t max_document = 16u << 20;
    static constexpr std::array<int, 5> reconnect_delays_ms{500, 500, 1000, 5000, 10000};

    class subscriber {
    public:
        // The host's sources, unfiltered, in record order. Called with the
        // connection's subscriber lock held: keep it short, and never
        // subscribe or unsubscribe from it.
        virtual void take(const std::vector<source_record>& all) = 0;

    protected:
        ~subscriber() = default;
    };

    // The living connection of this process to the endpoint, or a new one.
    static std::shared_ptr<source_list_connection> get(const asio::ip::tcp::endpoint& endpoint);

    explicit source_list_connection(const asio::ip::tcp::endpoint& endpoint);
    // Waits for every pending completion handler.
    ~source_list_connection();
    source_list_connection(const source_list_connection&) = delete;
    source_list_connection& operator=(const source_list_connection&) = delete;

    // The subscriber takes the current list before this returns, and no list
    // after unsubscribe returns.
    void subscribe(subscriber* s);
    void unsubscribe(subscriber* s);

    const asio::ip::tcp::endpoint& endpoint() const { return endpoint_; }
    bool connected() const;

private:
    using socket_ptr = std::shared_ptr<asio::ip::tcp::socket>;

    void connect();
    void on_connect(const socket_ptr& socket, const asio::error_code& error);
    void on_connect_timeout(const socket_ptr& socket, const asio::error_code& error);
    void schedule_reconnect();
    void start_read();
    void on_read(const socket_ptr& socket, const asio::error_code& error, size_t n);
    bool split_messages(size_t n);
    void take_document(std::string text);
    void disconnect();
    void close_socket();
    void publish(std::vector<source_record> list);

    std::shared_ptr<void> io_;  // keeps the process's io service
    asio::io_context& context_;
    asio::ip::tcp::endpoint endpoint_;
    counting_wait pending_;

    mutable std::mutex connection_mutex_;
    bool stopping_ = false;
    bool connected_ = false;
    socket_ptr socket_;
    size_t failures_ = 0;
    std::unique_ptr<asio::steady_timer> connect_timer_, reconnect_timer_;
    std::vector<char> buffer_;
    size_t used_ = 0;  // bytes of an unfinished message at the buffer's start

    std::mutex subscribers_mutex_;
    std::vector<subscriber*> subscribers_;
    std::vector<source_record> list_;
};

}  // namespace vyn::reference::mdns
