#pragma once
// The finder's discovery-server feed: one query connection per server named
// in "vyn.networks.discovery", shared by every finder of the process that
// names it, and the merge of those servers' lists into a finder's snapshot.
// The query connections belong to the discovery-server client, which sits
// above this module: it installs the factory that makes them when the
// library starts. Without a factory the feed is empty.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "discovery/plugin_sources.h"
#include "discovery/source_record.h"

namespace Processing::VYN::Config {
class settings;
}

namespace vyn::reference::mdns {

using finder_change_listener = plugin_find_interface::changed_listener;

// One source as a discovery server lists it.
struct server_source {
    std::string name;
    asio::ip::address address;
    uint16_t port = 0;
    std::vector<std::string> groups;
    std::string metadata;
};

// A server's current source list, followed for as long as the object lives.
class server_source_list {
public:
    virtual ~server_source_list() = default;
    virtual size_t count() const = 0;
    // A copy of the list as it stands.
    virtual std::vector<server_source> sources() const = 0;
};

// Makes the list of one server; on_change is called (on the list's own
// thread) after every message from the server.
using server_source_list_factory =
    std::function<std::unique_ptr<server_source_list>(const asio::ip::tcp::endpoint& server, std::function<void()> on_change)>;
void set_server_source_list_factory(server_source_list_factory factory);

class finder_tdns {
public:
    finder_tdns(const Processing::VYN::Config::settings& store, bool group_filter, std::vector<std::string> wanted,
                bool include_local, bool include_remote, std::vector<uint32_t> local_addresses);
    ~finder_tdns();

    void add_listener(finder_change_listener* listener);
    void remove_listener(finder_change_listener* listener);
    size_t count_sources() const;
    void merge_sources(std::vector<source_record>& snapshot) const;

    // How many servers this finder follows.
    size_t server_count() const { return contexts_.size(); }

    class context;

private:
    std::vector<std::shared_ptr<context>> contexts_;
    bool group_filter_;
    std::vector<std::string> wanted_;
    bool include_local_;
    bool include_remote_;
    std::vector<uint32_t> local_addresses_;
};

// The servers of a "vyn.networks.discovery" text: host[:port] entries (port
// 5959 by default), without unspecified addresses or port 0, sorted, each once.
std::vector<asio::ip::tcp::endpoint> discovery_servers_of(const std::string& text);

}  // namespace vyn::reference::mdns
