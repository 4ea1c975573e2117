#pragma once
// Records heard on the network, per interface, until their time to live runs
// out or a goodbye or a cache-flush announcement removes them. The number of
// records is bounded; records past the bound are not kept.
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dnssd/dns_wire.h"

namespace vyn::dnssd {

using mdns_clock = std::chrono::steady_clock;

struct cache_entry {
    dns_record record;
    std::string data_key;
    uint32_t interface_index = 0;
    bool local = false;  // sent from one of this host's addresses
    mdns_clock::time_point received;
    mdns_clock::time_point expires;
    uint32_t original_ttl = 0;

    // Whole seconds left (0 once expired).
    uint32_t remaining(mdns_clock::time_point now) const;
};

class mdns_cache {
public:
    static constexpr uint32_t longest_ttl = 4500;

    explicit mdns_cache(size_t limit = 20000) : limit_(limit) {}

    // A record heard on an interface; a TTL of 0 is a goodbye (the record goes
    // one second later). Records of other types than A, PTR, SRV and TXT are
    // not kept.
    void add(const dns_record& record, uint32_t interface_index, bool local, mdns_clock::time_point now);
    // A record that stays until removed (this process's own).
    void add_pinned(const dns_record& record, uint32_t interface_index);
    void remove(const dns_record& record, uint32_t interface_index);
    void expire(mdns_clock::time_point now);
    void drop_interface(uint32_t interface_index);

    mdns_clock::time_point next_expiry() const { return next_expiry_; }
    const std::vector<cache_entry>* find(const std::string& name_key, uint16_t type) const;
    size_t size() const { return count_; }

    // Names whose records changed since the last take.
    std::set<std::string> take_dirty() { return std::exchange(dirty_, {}); }

private:
    static std::string key(const std::string& name_key, uint16_t type);
    void insert(const dns_record& record, uint32_t interface_index, bool local, mdns_clock::time_point now,
                mdns_clock::time_point expires);

    size_t limit_;
    size_t count_ = 0;
    std::map<std::string, std::vector<cache_entry>> entries_;
    std::set<std::string> dirty_;
    mdns_clock::time_point next_expiry_ = mdns_clock::time_point::max();
};

}  // namespace vyn::dnssd
