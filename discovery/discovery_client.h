#pragma once
// Keeps a TCP connection to one host's source-list service, reads the
// NUL-terminated services documents it sends and keeps that host's latest
// list of sources. All clients of the process share one io service of two
// threads.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "core/threads/counting_wait.h"
#include "discovery/finder.h"
#include "discovery/source_record.h"

namespace vyn::reference::mdns {

class discovery_client {
public:
    static constexpr uint16_t default_port = 5960;
    // A message longer than this is no services document: the connection is
    // dropped and made again.
    static constexpr size_t max_document = 16u << 20;
    static constexpr std::array<int, 5> reconnect_delays_ms{500, 500, 1000, 5000, 10000};

    class io_service {
    public:
        io_service();
        ~io_service();
        static std::shared_ptr<io_service> get();
        asio::io_context& context() { return context_; }

    private:
        asio::io_context context_;
        asio::executor_work_guard<asio::io_context::executor_type> work_;
        std::vector<std::thread> threads_;
    };

    // One client per usable entry of extra_hosts (or "vyn.networks.ips"):
    // "host" or "host:port", port 5960 by default; entries that do not give
    // an IPv4 address and a port of 1 to 65535 are skipped.
    static std::vector<std::unique_ptr<discovery_client>> create_all(
        i_discovery_update* listener, const Processing::VYN::Config::settings& store, const std::string& extra_hosts,
        bool group_filter, const std::vector<std::string>& groups);

    discovery_client(i_discovery_update* listener, const asio::ip::tcp::endpoint& endpoint, bool group_filter,
                     std::vector<std::string> groups);
    ~discovery_client();
    discovery_client(const discovery_client&) = delete;
    discovery_client& operator=(const discovery_client&) = delete;

    void append_sources(std::vector<source_record>& snapshot) const;
    const asio::ip::tcp::endpoint& endpoint() const { return endpoint_; }
    bool connected() const;

    // The records of one document from a host at ip (network order), in
    // record order; nothing for a text that does not parse.
    static std::optional<std::vector<source_record>> parse_services(std::string text, uint32_t ip, bool group_filter,
                                                                    const std::vector<std::string>& groups);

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

    std::shared_ptr<io_service> io_;
    i_discovery_update* listener_;
    asio::ip::tcp::endpoint endpoint_;
    bool group_filter_;
    std::vector<std::string> groups_;
    counting_wait pending_;

    mutable std::mutex client_mutex_;
    bool stopping_ = false;
    bool connected_ = false;
    socket_ptr socket_;
    size_t failures_ = 0;
    std::unique_ptr<asio::steady_timer> connect_timer_, reconnect_timer_;
    std::vector<char> buffer_;
    size_t used_ = 0;  // bytes of an unfinished message at the buffer's start

    mutable std::mutex list_mutex_;
    std::vector<source_record> list_;
};

}  // namespace vyn::reference::mdns
