/*
 * Turns a host's services document into source records and keeps the latest list for one finder.
 * create_all makes a client for each usable host; a client subscribes to that host's shared
 * connection and gets lists through take, which filters them by group, stores them under
 * list_mutex_ and notifies the listener when something changed. append_sources copies the stored
 * list out under the same mutex. parse_services needs no client and keeps no state.
 */
#include "discovery/discovery_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>


#include "core/net/address_parse.h"
#include "core/settings/list_helpers.h"
#include "core/settings/settings.h"
#include "core/text/group_list.h"
#include "core/text/xml_helpers.h"
#include "discovery/process_shared.h"

namespace vyn::reference::mdns {
namespace {

// A decimal port of 1 to 65535, nothing else.
bool read_port(const char* text, size_t size, uint16_t& port) {
    // Five digits at most keep v at or below 99999, so it cannot overflow. The port is written
    // only on success; leading zeros are accepted, so "0080" gives 80.
    if (size == 0 || size > 5) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (v == 0 || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

// "true" or a leading part of it, the empty value included.
bool flag_value(const rapidxml::xml_attribute<char>* a) {
    if (!a) return false;
    const size_t n = a->value_size();
    // An empty value compares zero characters and counts as true, as does "tr"; "True" does not,
    // and the length test refuses "trueish".
    return n <= 4 && std::strncmp(a->value(), "true", n) == 0;
}

rapidxml::xml_node<char>* first_named(rapidxml::xml_node<char>* parent, const char* name) {
    return parent ? parent->first_node(name) : nullptr;
}

}  // namespace

// The work guard keeps run() from returning while no handler is queued; without it both threads
// could end at once.
discovery_client::io_service::io_service() : work_(asio::make_work_guard(context_)) {
    try {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
    } catch (...) {
        // A thread that could not be made: the ones made are ended before
        // the failure goes to the caller.
        work_.reset();
        context_.stop();
        for (auto& t : threads_) t.join();
        throw;
    }
}

discovery_client::io_service::~io_service() {
    work_.reset();
    // Stopping makes run() return without waiting for handlers still queued. The joins mean that
    // the last owner must not let go on one of these two threads.
    context_.stop();
    for (auto& t : threads_) t.join();
}

std::shared_ptr<discovery_client::io_service> discovery_client::io_service::get() {
    return process_shared<io_service>();
}

std::vector<std::unique_ptr<discovery_client>> discovery_client::create_all(
    i_discovery_update* listener, const Processing::VYN::Config::settings& store, const std::string& extra_hosts,
    bool group_filter, const std::vector<std::string>& groups) {
    std::vector<std::unique_ptr<discovery_client>> clients;
    // A non-empty extra_hosts replaces the stored setting; the two are not merged.
    const std::string hosts = extra_hosts.empty() ? store.get_string("vyn.networks.ips") : extra_hosts;
    for (const auto& piece : Processing::VYN::Config::split_on(hosts, ',')) {
        if (piece.empty()) continue;
        const asio::ip::tcp::endpoint e = parse_endpoints(piece, default_port);
        // The records need an IPv4 address: other hosts are not followed.
        if (!e.address().is_v4() || e.address().is_unspecified() || e.port() == 0) continue;
        clients.push_back(std::make_unique<discovery_client>(listener, e, group_filter, groups));
    }
    return clients;
}

discovery_client::discovery_client(i_discovery_update* listener, const asio::ip::tcp::endpoint& endpoint,
                                   bool group_filter, std::vector<std::string> groups)
    : listener_(listener),
      group_filter_(group_filter),
      groups_(std::move(groups)),
      connection_(source_list_connection::get(endpoint)) {
    connection_->subscribe(this);
}

discovery_client::~discovery_client() {
    // Other clients may keep the shared connection alive after this one is gone, so letting go of
    // the pointer would not be enough to stop calls to take.
    connection_->unsubscribe(this);
    connection_.reset();
}

bool discovery_client::connected() const { return connection_->connected(); }

// Adds to the snapshot without clearing it, so one vector can collect the lists of several
// clients.
void discovery_client::append_sources(std::vector<source_record>& snapshot) const {
    std::lock_guard<std::mutex> hold(list_mutex_);
    snapshot.insert(snapshot.end(), list_.begin(), list_.end());
}

void discovery_client::take(const std::vector<source_record>& all) {
    std::vector<source_record> mine;
    for (const auto& r : all)
        if (!group_filter_ || groups_intersect(groups_, r.groups)) mine.push_back(r);
    {
        std::lock_guard<std::mutex> hold(list_mutex_);
        // The comparison depends on order: the same records in another order would count as a
        // change.
        if (mine == list_) return;
        list_ = std::move(mine);
    }
    // Called after the lock's scope has ended, so the listener can call append_sources from within
    // update; with the mutex still held that would deadlock.
    if (listener_) listener_->update(this);
}

std::optional<std::vector<source_record>> discovery_client::parse_services(std::string text, uint32_t ip,
                                                                           bool group_filter,
                                                                           const std::vector<std::string>& groups) {
    rapidxml::xml_document<char> doc;
    // No value means the text could not be parsed. A document that parses but has no services
    // gives an empty list instead, so the two cases stay apart.
    if (!xml_parse_string(text, doc, false)) return std::nullopt;
    std::vector<source_record> list;
    rapidxml::xml_node<char>* services = nullptr;
    // Two layouts are read: services inside a "vyn" root, or a "vyn_service_list" root that holds
    // the service entries directly.
    if (auto* root = doc.first_node("vyn")) services = first_named(root, "services");
    else services = doc.first_node("vyn_service_list");
    const std::string host = ipv4_text(ip);
    for (auto* s = services ? services->first_node("service") : nullptr; s; s = s->next_sibling("service")) {
        std::vector<std::string> names;
        if (auto* g = s->first_node("groups"))
            for (auto* one = g->first_node("group"); one; one = one->next_sibling("group"))
                if (one->value_size()) names.emplace_back(one->value(), one->value_size());
        if (group_filter && !groups_intersect(groups, names)) continue;
        auto* name = s->first_attribute("name");
        auto* port = s->first_attribute("port");
        uint16_t number = 0;
        // A faulty entry is skipped alone and the rest of the document still counts.
        if (!name || !port || !name->value_size() || !read_port(port->value(), port->value_size(), number)) continue;
        source_record r;
        // rapidxml values are a pointer with a length and need not end in a zero byte, so the size
        // is passed along.
        r.name.assign(name->value(), name->value_size());
        r.type = "_vyn._tcp";
        // A service named "Cam" gets the full name "Cam._vyn._tcp".
        r.full_name = r.name + "." + r.type;
        r.ip = ip;
        r.port = number;
        r.address = host + ":" + std::to_string(number);
        r.groups = std::move(names);
        r.routing = flag_value(s->first_attribute("routing"));
        r.routing_server = flag_value(s->first_attribute("routing_server"));
        r.url = r.address;
        list.push_back(std::move(r));
    }
    sort_records(list);
    return list;
}

}  // namespace vyn::reference::mdns
