/*
 * Keeps the DNS-SD half of a finder's source list, built from three chained operations that share
 * one connection: a browse finds instances, a resolve for each gives host, port and TXT data, and
 * an address query for the host completes the entry. Each callback takes the state mutex, changes
 * the lists, releases it, and then calls mark_changed if what is listed may have changed;
 * process_result does the waking. Services and host lookups are kept per interface index, and
 * services point into the lookups without owning them. Lock order is the connection's mutex first,
 * then the state mutex.
 */
#include "discovery/finder_context.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <utility>

#include "core/settings/list_helpers.h"
#include "core/text/group_list.h"
#include "platform/dnssd/mdns_sockets.h"

namespace vyn::reference::mdns {
namespace dnssd = vyn::dnssd;
namespace {

// Link-local (169.254/16) and unspecified addresses lose against any other.
bool routable(uint32_t ip) {
    // Addresses are held in network byte order, so the mask needs a swap first: 0xA9FE0A01 in host
    // order masks to 0xA9FE0000 and is refused.
    const uint32_t host = ntohl(ip);
    return host != 0 && (host & 0xFFFF0000u) != 0xA9FE0000u;
}

}  // namespace

// Only stores its arguments; nothing runs until start(), so owner must be able to take calls from
// then on and must outlive this object.
finder_context::finder_context(finder_state& owner, std::shared_ptr<bonjour> connection,
                               const std::string& service_type, bool group_filter,
                               std::vector<std::string> wanted_groups, bool include_local, bool include_remote,
                               std::vector<uint32_t> local_addresses)
    : owner_(owner),
      connection_(std::move(connection)),
      service_type_(service_type),
      group_filter_(group_filter),
      wanted_(std::move(wanted_groups)),
      include_local_(include_local),
      include_remote_(include_remote),
      local_addresses_(std::move(local_addresses)) {}

finder_context::~finder_context() { teardown(); }

// Holds the connection's mutex throughout, so no callback can run before browse_ is set and the
// listener is added.
bool finder_context::start() {
    if (!connection_ || !connection_->running()) return false;
    std::lock_guard<std::mutex> hold(connection_->lock());
    // With the share flag the ref goes in as the shared connection and comes back as the
    // operation's own; resolve and address queries below work the same way.
    browse_ = connection_->connection();
    const uint32_t index = include_remote_ ? dnssd::interface_any : dnssd::interface_local_only;
    if (dnssd::browse(&browse_, dnssd::flag_share_connection, index, service_type_.c_str(), "local", on_browse,
                      this) != dnssd::no_error) {
        // After a failure browse_ may still hold the shared connection, which teardown must not
        // deallocate.
        browse_ = nullptr;
        return false;
    }
    connection_->add_listener(this);
    return true;
}

// Can be called more than once: the first call drops connection_, and later ones, such as the
// destructor's, return at once.
void finder_context::teardown() {
    if (!connection_) return;
    {
        // The connection's lock keeps the callbacks out, and they alone change
        // the lists, so the operations end without the state lock: callbacks
        // take the state lock inside the engine's, and so must everyone.
        std::lock_guard<std::mutex> a(connection_->lock());
        connection_->remove_listener(this);
        if (browse_) dnssd::ref_deallocate(browse_);
        browse_ = nullptr;
        for (auto& [index, list] : lookups_)
            for (auto& l : list)
                if (l->ref) dnssd::ref_deallocate(std::exchange(l->ref, nullptr));
        for (auto& [index, list] : services_)
            for (auto& s : list)
                if (s->resolve) dnssd::ref_deallocate(std::exchange(s->resolve, nullptr));
        // Readers such as collect hold only the state mutex, so the entries themselves may be
        // destroyed only under it.
        std::lock_guard<std::mutex> b(owner_.state_mutex());
        lookups_.clear();
        services_.clear();
    }
    connection_.reset();
}

// The callbacks merely set the flag, so a batch of replies can end in a single wake.
void finder_context::process_result() { owner_.wake_if_changed(); }

// When only local sources are wanted, everything is filed and queried under the local-only index,
// whatever index a reply carries. Requests and replies must both go through this mapping, or a
// reply would be looked up in the wrong list.
uint32_t finder_context::effective(uint32_t index) const {
    return include_local_ && !include_remote_ ? dnssd::interface_local_only : index;
}

// A hit in the stored list is cheap; otherwise the host's current addresses are read and a match
// is remembered. Needs the state mutex, since it changes local_addresses_.
bool finder_context::is_local(uint32_t ip) {
    if (std::find(local_addresses_.begin(), local_addresses_.end(), ip) != local_addresses_.end()) return true;
    // Interfaces come, get addresses and report carrier after the finder was
    // made: every address of this host counts before one is called remote.
    const std::vector<uint32_t> now = vyn::dnssd::list_host_addresses();
    if (std::find(now.begin(), now.end(), ip) == now.end()) return false;
    local_addresses_.push_back(ip);
    return true;
}

// Copies the lookup's result into the service's record. An empty record.address is the mark of a
// service that cannot be listed yet, and collect relies on it. Must be called again whenever the
// lookup, the port or the visibility changes.
void finder_context::update_address(service& s) const {
    if (!s.lookup) {
        s.local = false;
        s.record.ip = 0;
        s.record.address.clear();
        return;
    }
    s.local = s.lookup->local;
    s.record.ip = s.lookup->ip;
    if (s.visible && s.lookup->has_address) s.record.address = s.lookup->address_text + ":" + std::to_string(s.record.port);
    else s.record.address.clear();
}

// Ends the query and destroys the lookup, so no service may still point to it when this is called.
// An unknown pointer is ignored.
void finder_context::free_lookup(host_lookup* lookup) {
    for (auto& [index, list] : lookups_) {
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& l) { return l.get() == lookup; });
        if (it == list.end()) continue;
        if ((*it)->ref) dnssd::ref_deallocate((*it)->ref);
        list.erase(it);
        return;
    }
}

// The context pointer is the finder_context given to browse. The inner scope releases the state
// mutex before mark_changed, so the owner's own locking does not nest inside it.
void finder_context::on_browse(dnssd::service_ref, uint32_t flags, uint32_t index, dnssd::error_code error,
                               const char* instance, const char* type, const char* domain, void* context) {
    if (error != dnssd::no_error || !instance || !type || !domain) return;
    auto* self = static_cast<finder_context*>(context);
    bool changed;
    {
        std::lock_guard<std::mutex> hold(self->owner_.state_mutex());
        changed = self->browse_reply(flags, self->effective(index), instance, type, domain);
    }
    if (changed) self->owner_.mark_changed();
}

// The full name identifies a service within one interface's list; the same instance seen on two
// interfaces makes two entries. Returns true only for a removal that can affect the listing,
// because a new instance has no address to show yet.
bool finder_context::browse_reply(uint32_t flags, uint32_t index, const char* instance, const char* type,
                                  const char* domain) {
    char full[dnssd::max_full_name];
    if (dnssd::construct_full_name(full, instance, type, domain) != dnssd::no_error) return false;
    auto& list = services_[index];
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s->record.full_name == full; });
    if (flags & dnssd::flag_add) {
        // A repeated announcement keeps the existing entry and its running resolve.
        if (it != list.end()) return false;
        auto s = std::make_unique<service>();
        s->record.name = instance;
        s->record.type = type;
        s->record.full_name = full;
        s->resolve = connection_->connection();
        if (dnssd::resolve(&s->resolve, dnssd::flag_share_connection, index, instance, type, "local", on_resolve,
                           this) != dnssd::no_error)
            return false;
        // Stored only once the resolve has started, since resolve_reply finds the service by that
        // ref.
        list.push_back(std::move(s));
        return false;
    }
    if (it == list.end()) return false;
    // Taken out of the list before the search below, which would otherwise find the departing
    // service itself and keep its lookup forever.
    std::unique_ptr<service> gone = std::move(*it);
    list.erase(it);
    const bool changed = gone->visible && listed(gone->local);
    // Services on one host share a lookup, so it ends with the last of them.
    if (gone->lookup &&
        std::none_of(list.begin(), list.end(), [&](const auto& s) { return s->lookup == gone->lookup; }))
        free_lookup(gone->lookup);
    if (gone->resolve) dnssd::ref_deallocate(gone->resolve);
    return changed;
}

void finder_context::on_resolve(dnssd::service_ref op, uint32_t, uint32_t index, dnssd::error_code error,
                                const char*, const char* host, uint16_t port, uint16_t txt_length,
                                const unsigned char* txt, void* context) {
    // A failed reply leaves the service as it was last resolved.
    if (error != dnssd::no_error || !host) return;
    auto* self = static_cast<finder_context*>(context);
    bool changed;
    {
        std::lock_guard<std::mutex> hold(self->owner_.state_mutex());
        changed = self->resolve_reply(op, self->effective(index), host, port, txt_length, txt);
    }
    if (changed) self->owner_.mark_changed();
}

// Files the TXT data and port of one service, then attaches it to its host's lookup. Returns true
// when a listed entry appears, changes or vanishes; if the address is still unknown, address_reply
// reports the change later.
bool finder_context::resolve_reply(dnssd::service_ref op, uint32_t index, const char* host, uint16_t port,
                                   uint16_t txt_length, const unsigned char* txt) {
    std::vector<std::string> groups;
    uint8_t n = 0;
    if (const void* v = dnssd::txt_get_value_ptr(txt_length, txt, "groups", &n))
        groups = Processing::VYN::Config::split_list(static_cast<const char*>(v), n);
    std::string txt_name;
    if (const void* v = dnssd::txt_get_value_ptr(txt_length, txt, "n", &n))
        txt_name.assign(static_cast<const char*>(v), n);
    const bool routing = dnssd::txt_contains_key(txt_length, txt, "routing");
    const bool routing_server = dnssd::txt_contains_key(txt_length, txt, "routing_server");

    auto& list = services_[index];
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s->resolve == op; });
    if (it == list.end()) return false;
    service& s = **it;
    // The port arrives in network byte order: 5961 is 0x1749, which a little-endian machine reads
    // as 0x4917 until swapped.
    const uint16_t host_port = ntohs(port);
    // A visible service whose port, groups, name and host are unchanged needs no wake-up.
    if (s.visible && s.record.port == host_port && s.record.groups == groups && s.txt_name == txt_name &&
        (!s.lookup || s.lookup->host == host))
        return false;
    const bool was_visible = s.visible;
    s.visible = group_filter_ ? groups_intersect(wanted_, groups) : true;
    s.txt_name = txt_name;
    s.record.port = host_port;
    s.record.groups = std::move(groups);
    s.record.routing = routing;
    s.record.routing_server = routing_server;
    // A service outside the wanted groups stays in the list, as a later TXT record may bring it
    // in. Hiding it counts as a change only if it was visible before.
    if (!s.visible) {
        update_address(s);
        return was_visible;
    }
    if (s.lookup && s.lookup->host != host) s.lookup = nullptr;
    if (!s.lookup) {
        auto& lookups = lookups_[index];
        auto found = std::find_if(lookups.begin(), lookups.end(), [&](const auto& l) { return l->host == host; });
        if (found != lookups.end()) {
            // Two services on one host and interface share this query and differ only in the port
            // that update_address appends.
            s.lookup = found->get();
        } else {
            auto l = std::make_unique<host_lookup>();
            l->host = host;
            l->ref = connection_->connection();
            if (dnssd::get_addr_info(&l->ref, dnssd::flag_share_connection | dnssd::flag_return_intermediates, index,
                                     dnssd::protocol_ipv4, host, on_address, this) == dnssd::no_error) {
                // The raw pointer stays valid when the vector grows, because the vector moves the
                // unique_ptr and not the lookup.
                s.lookup = l.get();
                lookups.push_back(std::move(l));
            }
        }
    }
    update_address(s);
    return s.lookup && s.lookup->has_address && listed(s.local);
}

void finder_context::on_address(dnssd::service_ref op, uint32_t flags, uint32_t index, dnssd::error_code error,
                                const char*, const sockaddr* address, uint32_t, void* context) {
    // Only IPv4 replies may pass, since address_reply reads the address as a sockaddr_in.
    if (error != dnssd::no_error || !address || address->sa_family != AF_INET) return;
    auto* self = static_cast<finder_context*>(context);
    bool changed;
    {
        std::lock_guard<std::mutex> hold(self->owner_.state_mutex());
        changed = self->address_reply(op, flags, self->effective(index), address);
    }
    if (changed) self->owner_.mark_changed();
}

// Updates the set of reported addresses and picks one again. With link-local A seen first and
// routable B second, B is chosen; when B is withdrawn A takes over, and when A goes too the
// address is cleared.
bool finder_context::address_reply(dnssd::service_ref op, uint32_t flags, uint32_t index, const sockaddr* address) {
    auto& lookups = lookups_[index];
    auto it = std::find_if(lookups.begin(), lookups.end(), [&](const auto& l) { return l->ref == op; });
    if (it == lookups.end()) return false;
    host_lookup& l = **it;
    const uint32_t ip = reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
    // Withdrawn addresses leave the list; the chosen one is the oldest
    // routable address still reported, else the oldest of any kind.
    auto seen = std::find(l.seen.begin(), l.seen.end(), ip);
    if (flags & dnssd::flag_add) {
        if (seen != l.seen.end()) return false;
        l.seen.push_back(ip);
    } else {
        if (seen == l.seen.end()) return false;
        l.seen.erase(seen);
    }
    auto best = std::find_if(l.seen.begin(), l.seen.end(), routable);
    if (best == l.seen.end() && !l.seen.empty()) best = l.seen.begin();
    const bool has = best != l.seen.end();
    const uint32_t chosen = has ? *best : 0;
    // An address that comes or goes without altering the choice concerns no service.
    if (has == l.has_address && chosen == l.ip) return false;
    l.has_address = has;
    l.ip = chosen;
    l.address_text = has ? ipv4_text(chosen) : std::string();
    l.local = has && is_local(chosen);
    bool changed = false;
    for (auto& s : services_[index]) {
        if (s->lookup != &l) continue;
        // Must be read before update_address overwrites it, so that an entry losing its address,
        // or moving to a side that is not included, still counts as a change.
        const bool was_listed = !s->record.address.empty() && listed(s->local);
        update_address(*s);
        changed = changed || was_listed || (s->visible && has && listed(s->local));
    }
    return changed;
}

// Appends the entries that have an address, are visible and are on an included side. A TXT name
// replaces the instance name.
void finder_context::collect(std::vector<source_record>& snapshot) const {
    const size_t first = snapshot.size();
    for (const auto& [index, list] : services_) {
        for (const auto& s : list) {
            if (s->record.address.empty() || !s->visible) continue;
            const std::string& name = s->txt_name.empty() ? s->record.name : s->txt_name;
            // Duplicate names are sought only from first onwards, so entries other feeds put in
            // the snapshot do not suppress these. Among equal names the lowest interface index
            // wins.
            const bool already = std::any_of(snapshot.begin() + static_cast<long>(first), snapshot.end(),
                                             [&](const source_record& r) { return r.name == name; });
            if (already || !listed(s->local)) continue;
            source_record r = s->record;
            r.name = name;
            r.url = r.address;
            snapshot.push_back(std::move(r));
        }
    }
}

// Takes the maximum and not the sum, as one instance may be in several interfaces' lists: lists of
// 3 and 5 give 5. Hidden and unresolved services count too.
size_t finder_context::largest_list() const {
    size_t n = 0;
    for (const auto& [index, list] : services_) n = std::max(n, list.size());
    return n;
}

}  // namespace vyn::reference::mdns
