/*
 * Keeps a process-wide table of discovery announcements, grouped under an opaque sender key.
 * Announcing builds the new set first, swaps it into the table under the lock and destroys the old
 * set afterwards; withdrawing takes the entry out in the same manner. One mutex guards the whole
 * table, and the announcement objects are created and destroyed while it is free.
 */
#include "send/sender/server_announcements.h"

#include <map>
#include <memory>
#include <mutex>

#include "tdns/client/source_query.h"

namespace vyn::reference::send {
namespace {

using announcements = std::vector<std::unique_ptr<vyn::tdns::source_announcement>>;

struct held_state {
    std::mutex lock;
    // The pointer serves only as a map key and is not dereferenced here.
    std::map<const void*, announcements> by_sender;
};

held_state& held() {
    static held_state state;
    return state;
}

}  // namespace

void announce_to_discovery_servers(const void* key, const std::vector<asio::ip::tcp::endpoint>& servers,
                                   const std::string& full_name, uint16_t port, const std::vector<std::string>& groups,
                                   const std::string& metadata) {
    vyn::tdns::source_details details;
    details.set_name(full_name);
    details.set_port(port);
    details.groups() = groups;
    details.set_metadata(metadata);
    announcements made;
    for (size_t i = 0; i < servers.size(); ++i) {
        // Compares neighbours only: the list A, A, B yields two announcements.
        if (i > 0 && servers[i] == servers[i - 1]) continue;  // one per server
        made.push_back(std::make_unique<vyn::tdns::source_announcement>(servers[i], details));
    }
    announcements previous;
    {
        std::lock_guard<std::mutex> g(held().lock);
        // For a new key the index operator creates an empty entry, so `previous` is then empty.
        previous = std::move(held().by_sender[key]);
        held().by_sender[key] = std::move(made);
    }
    while (!previous.empty()) previous.pop_back();
}

void withdraw_from_discovery_servers(const void* key) {
    announcements gone;
    {
        std::lock_guard<std::mutex> g(held().lock);
        auto it = held().by_sender.find(key);
        if (it == held().by_sender.end()) return;
        gone = std::move(it->second);
        held().by_sender.erase(it);
    }
    // Closed outside the lock: each waits for its connection's thread.
    while (!gone.empty()) gone.pop_back();
}

// An unknown key counts as zero and gains no entry.
size_t discovery_announcement_count(const void* key) {
    std::lock_guard<std::mutex> g(held().lock);
    auto it = held().by_sender.find(key);
    return it == held().by_sender.end() ? 0 : it->second.size();
}

}  // namespace vyn::reference::send
