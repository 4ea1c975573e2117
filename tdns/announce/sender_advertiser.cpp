/*
 * Describes each added sender in one record and hands that record to each server connection; with
 * monitoring allowed, the sender's monitor then reports to the same connections under the record's
 * id. The set holds the entry until a withdrawal takes it out, so a second add is refused and a
 * second removal finds nothing.
 */
#include "tdns/announce/sender_advertiser.h"

#include "tdns/monitor/monitor.h"

namespace vyn::common::sender {

struct advertiser::added_sender {
    // Not owned; a monitored sender is used again on withdrawal and must live until then.
    i_advertisable* sender;
    vyn::tdns::source_details details;
    bool allow_monitoring;
};

std::unique_ptr<advertiser> advertiser::create(const char* url_address, const char* config_json,
                                               vyn::tdns::advertiser_options options) {
    auto connections = decltype(set_)::connect_all(url_address, config_json, options);
    if (connections.empty()) return nullptr;
    return std::unique_ptr<advertiser>(new advertiser(std::move(connections)));
}

advertiser::advertiser(std::vector<std::unique_ptr<vyn::tdns::source_advertiser>> connections)
    : set_(std::move(connections)) {}

advertiser::~advertiser() { remove_all(); }

bool advertiser::add_sender(i_advertisable* sender, bool allow_monitoring) {
    if (!sender) return false;
    if (allow_monitoring && sender->monitor().is_attached()) return false;
    auto entry = std::make_shared<added_sender>(added_sender{sender, {}, allow_monitoring});
    if (!set_.insert(sender, entry)) return false;
    auto& d = entry->details;
    d.set_name(sender->name());
    d.set_port(sender->port());
    d.groups() = sender->groups();
    d.set_metadata(sender->metadata());
    if (allow_monitoring) d.monitor_capabilities() = sender->monitor().schema();
    for (const auto& c : set_.connections()) c->add(d);  // the first gives the record its id
    // Follows the announcements because the id exists only once a connection has taken the record.
    if (allow_monitoring) sender->monitor().attach(set_.targets(), d.id());
    return true;
}

void advertiser::withdraw(added_sender& entry) {
    for (const auto& c : set_.connections()) c->remove(entry.details.id());
    // Without monitoring the monitor was never attached here and is left alone.
    if (entry.allow_monitoring) entry.sender->monitor().clear();
}

bool advertiser::del_sender(i_advertisable* sender) {
    auto entry = set_.take(sender);
    if (!entry) return false;
    withdraw(*entry);
    return true;
}

void advertiser::remove_all() {
    for (auto& [sender, entry] : set_.take_all()) withdraw(*entry);
}

}  // namespace vyn::common::sender
