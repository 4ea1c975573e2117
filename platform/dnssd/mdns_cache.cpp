/*
 * Keeps DNS records in a map from name and type to a list, where interface and record data tell
 * the entries of one list apart. Records come in through add, which applies TTL rules, or
 * add_pinned, which does not, and both end in insert. Whenever an entry is added or taken out,
 * count_ changes and the name joins dirty_, so take_dirty tells a caller which names to look at
 * again. Time moves only when a caller passes it in, so records past their time stay visible until
 * expire runs.
 */
#include "platform/dnssd/mdns_cache.h"

#include <algorithm>
#include <utility>

namespace vyn::dnssd {
namespace {

constexpr auto one_second = std::chrono::seconds(1);

bool kept_type(uint16_t type) { return type == type_a || type == type_ptr || type == type_srv || type == type_txt; }

}  // namespace

uint32_t cache_entry::remaining(mdns_clock::time_point now) const {
    // Pinned entries have no end, so they keep reporting the TTL they were stored with.
    if (expires == mdns_clock::time_point::max()) return original_ttl;
    if (expires <= now) return 0;
    // The cast rounds down: 1.9 seconds left gives 1, and an entry with half a second left already
    // gives 0 although expire still keeps it.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(expires - now).count());
}

// The name, a zero byte, then the type with its high byte first. The suffix must stay three bytes
// long, because expire and drop_interface cut it off to get the name back.
std::string mdns_cache::key(const std::string& name_key, uint16_t type) {
    std::string k = name_key;
    k.push_back('\0');
    k.push_back(static_cast<char>(type >> 8));
    k.push_back(static_cast<char>(type));
    return k;
}

void mdns_cache::insert(const dns_record& record, uint32_t interface_index, bool local, mdns_clock::time_point now,
                        mdns_clock::time_point expires) {
    const std::string name_key = record.name.key();
    auto& list = entries_[key(name_key, record.type)];
    const std::string data = record.data_key();
    for (auto& e : list) {
        // A repeat only renews the times, which also rescues a record that a goodbye had marked.
        // The data is unchanged, so the name is not marked dirty.
        if (e.interface_index == interface_index && e.data_key == data) {
            e.received = now;
            e.expires = expires;
            e.original_ttl = record.ttl;
            e.local = local;
            e.record.ttl = record.ttl;
            next_expiry_ = std::min(next_expiry_, expires);
            return;
        }
    }
    // Only new records meet the limit; renewals have returned above and go on working in a full
    // cache.
    if (count_ >= limit_) return;
    cache_entry e;
    e.record = record;
    e.data_key = data;
    e.interface_index = interface_index;
    e.local = local;
    e.received = now;
    e.expires = expires;
    e.original_ttl = record.ttl;
    list.push_back(std::move(e));
    ++count_;
    next_expiry_ = std::min(next_expiry_, expires);
    dirty_.insert(name_key);
}

void mdns_cache::add(const dns_record& in, uint32_t interface_index, bool local, mdns_clock::time_point now) {
    if (!kept_type(in.type) || in.rclass != class_in) return;
    dns_record record = in;
    // A TTL of 86400 is held as 4500, and original_ttl gets the capped value too.
    record.ttl = std::min(record.ttl, longest_ttl);
    auto it = entries_.find(key(record.name.key(), record.type));
    if (record.ttl == 0) {
        // A goodbye: the record goes in one second.
        if (it == entries_.end()) return;
        const std::string data = record.data_key();
        for (auto& e : it->second) {
            if (e.interface_index == interface_index && e.data_key == data &&
                e.expires != mdns_clock::time_point::max()) {
                // Taking the earlier time keeps repeated goodbyes from prolonging a record:
                // goodbyes at 0 s and 0.5 s still end it at 1 s.
                e.expires = std::min(e.expires, now + one_second);
                next_expiry_ = std::min(next_expiry_, e.expires);
            }
        }
        return;
    }
    if (record.cache_flush && it != entries_.end()) {
        // The sender owns the whole set: older records of the name and type on
        // this interface go in one second.
        const std::string data = record.data_key();
        for (auto& e : it->second) {
            // Entries heard within the last second are spared, so several records of one set
            // arriving together do not flush each other. Pinned entries are left alone as well.
            if (e.interface_index == interface_index && e.data_key != data && e.received + one_second <= now &&
                e.expires != mdns_clock::time_point::max()) {
                e.expires = std::min(e.expires, now + one_second);
                next_expiry_ = std::min(next_expiry_, e.expires);
            }
        }
    }
    insert(record, interface_index, local, now, now + std::chrono::seconds(record.ttl));
}

// Goes round the type check and TTL cap of add, but not the limit in insert.
void mdns_cache::add_pinned(const dns_record& record, uint32_t interface_index) {
    insert(record, interface_index, true, mdns_clock::now(), mdns_clock::time_point::max());
}

void mdns_cache::remove(const dns_record& record, uint32_t interface_index) {
    const std::string name_key = record.name.key();
    auto it = entries_.find(key(name_key, record.type));
    if (it == entries_.end()) return;
    const std::string data = record.data_key();
    auto& list = it->second;
    const size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const cache_entry& e) {
                                  return e.interface_index == interface_index && e.data_key == data;
                              }),
               list.end());
    if (list.size() != before) {
        count_ -= before - list.size();
        dirty_.insert(name_key);
    }
    if (list.empty()) entries_.erase(it);
}

// next_expiry_ is never later than the earliest expiry, though it may be too early after a renewal
// or removal. That costs one sweep, which rebuilds it from the entries that remain.
void mdns_cache::expire(mdns_clock::time_point now) {
    if (now < next_expiry_) return;
    next_expiry_ = mdns_clock::time_point::max();
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto& list = it->second;
        const size_t before = list.size();
        list.erase(std::remove_if(list.begin(), list.end(), [&](const cache_entry& e) { return e.expires <= now; }),
                   list.end());
        if (list.size() != before) {
            count_ -= before - list.size();
            // Cuts off the zero byte and the two type bytes that key appended.
            dirty_.insert(it->first.substr(0, it->first.size() - 3));
        }
        for (const auto& e : list) next_expiry_ = std::min(next_expiry_, e.expires);
        it = list.empty() ? entries_.erase(it) : std::next(it);
    }
}

void mdns_cache::drop_interface(uint32_t interface_index) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto& list = it->second;
        const size_t before = list.size();
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const cache_entry& e) { return e.interface_index == interface_index; }),
                   list.end());
        if (list.size() != before) {
            count_ -= before - list.size();
            dirty_.insert(it->first.substr(0, it->first.size() - 3));
        }
        it = list.empty() ? entries_.erase(it) : std::next(it);
    }
}

// Null means no list. The pointer leads into the map, so it must not be held across calls that
// change the cache.
const std::vector<cache_entry>* mdns_cache::find(const std::string& name_key, uint16_t type) const {
    auto it = entries_.find(key(name_key, type));
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace vyn::dnssd
