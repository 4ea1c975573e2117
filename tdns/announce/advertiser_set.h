#pragma once
// What the public sender and receiver advertisers share: one connection per
// distinct usable server of the list, and the map of what they announce,
// keyed by the announced object.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tdns/advertiser/advertiser.h"
#include "tdns/client/server_list.h"

namespace vyn::common {

template <class Connection, class Key, class Entry>
class advertiser_set {
public:
    // Empty when no usable server is named.
    static std::vector<std::unique_ptr<Connection>> connect_all(const char* url_address, const char* config_json,
                                                                vyn::tdns::advertiser_options options) {
        std::vector<std::unique_ptr<Connection>> out;
        for (const auto& server : vyn::tdns::usable_servers(vyn::tdns::server_list_text(url_address, config_json)))
            out.push_back(std::make_unique<Connection>(server, options));
        return out;
    }

    explicit advertiser_set(std::vector<std::unique_ptr<Connection>> connections)
        : connections_(std::move(connections)) {}
    ~advertiser_set() {
        // Newest first.
        while (!connections_.empty()) connections_.pop_back();
    }

    // False when the key is already there.
    bool insert(Key* key, std::shared_ptr<Entry> entry) {
        std::lock_guard<std::mutex> g(mutex_);
        return entries_.emplace(key, std::move(entry)).second;
    }
    std::shared_ptr<Entry> take(Key* key) {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        auto e = std::move(it->second);
        entries_.erase(it);
        return e;
    }
    std::map<Key*, std::shared_ptr<Entry>> take_all() {
        std::map<Key*, std::shared_ptr<Entry>> all;
        std::lock_guard<std::mutex> g(mutex_);
        all.swap(entries_);
        return all;
    }
    const std::vector<std::unique_ptr<Connection>>& connections() const { return connections_; }
    // The connections as a monitor's targets.
    std::vector<i_status_target*> targets() const {
        std::vector<i_status_target*> t;
        for (const auto& c : connections_) t.push_back(c.get());
        return t;
    }

private:
    std::vector<std::unique_ptr<Connection>> connections_;
    std::mutex mutex_;
    std::map<Key*, std::shared_ptr<Entry>> entries_;
};

}  // namespace vyn::common
