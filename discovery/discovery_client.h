#pragma once
// Follows one host's source-list service for one finder: the host's latest
// list of sources, filtered by the finder's groups. The finders of a process
// that follow one host share its connection (source_list_connection); all
// connections of the process share one io service of two threads.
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

#include "discovery/finder.h"
#include "discovery/source_list_connection.h"
#include "discovery/source_record.h"

namespace vyn::reference::mdns {

class discovery_client : private source_list_connection::subscriber {
public:
    static constexpr uint16_t default_port = 5960;
    // A message longer than this is no services document: the connection is
    // dropped and made again.
    static constexpr size_t max_document = source_list_connection::max_document;
    static constexpr auto reconnect_delays_ms = source_list_connection::reconnect_delays_ms;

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
    const asio::ip::tcp::endpoint& endpoint() const { return connection_->endpoint(); }
    bool connected() const;

    // The records of one document from a host at ip (network order), in
    // record order; nothing for a text that does not parse.
    static std::optional<std::vector<source_record>> parse_services(std::string text, uint32_t ip, bool group_filter,
                                                                    const std::vector<std::string>& groups);

private:
    void take(const std::vector<source_record>& all) override;

    i_discovery_update* listener_;
    bool group_filter_;
    std::vector<std::string> groups_;

    mutable std::mutex list_mutex_;
    std::vector<source_record> list_;
    // Last: subscribed once the members above exist, and let go first.
    std::shared_ptr<source_list_connection> connection_;
};

}  // namespace vyn::reference::mdns
