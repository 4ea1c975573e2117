/*
 * Follows the configured discovery servers and merges their source lists into a finder's snapshot.
 * A process-wide registry maps each server to a shared context, which owns the query connection
 * and passes its change calls to the listeners of every finder using it. The registry holds weak
 * pointers, so the finders alone keep a context alive. Merging works on copies of the servers'
 * lists, filters them by side and group, and removes duplicates after sorting.
 */
#include "discovery/finder_tdns.h"

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/net/address_parse.h"
#include "core/settings/list_helpers.h"
#include "core/settings/settings.h"
#include "core/text/group_list.h"

namespace vyn::reference::mdns {

namespace {

std::mutex& factory_lock() {
    static std::mutex lock;
    return lock;
}

server_source_list_factory& factory() {
    static server_source_list_factory f;
    return f;
}

}  // namespace

// Affects contexts made afterwards; those already running keep the query they have.
void set_server_source_list_factory(server_source_list_factory f) {
    std::lock_guard<std::mutex> g(factory_lock());
    factory() = std::move(f);
}

// One server's query connection and the finders that hear of its changes.
class finder_tdns::context {
public:
    explicit context(const asio::ip::tcp::endpoint& server) {
        // Copied under the lock and called outside it, so the factory may take its time or install
        // another without a deadlock.
        server_source_list_factory make;
        {
            std::lock_guard<std::mutex> g(factory_lock());
            make = factory();
        }
        // With no factory, or one that returns null, the context still works and reports no
        // sources.
        if (make) query_ = make(server, [this] { notify(); });
    }
    // The query goes first: no callback comes after it.
    ~context() { query_.reset(); }

    // Does not look for duplicates: a listener added twice is called twice and needs two removals.
    void add(finder_change_listener* l) {
        std::unique_lock<std::shared_mutex> g(lock_);
        listeners_.push_back(l);
    }
    // The exclusive lock waits for a running notify, so once this returns the listener gets no
    // further call from this context and may be destroyed.
    void remove(finder_change_listener* l) {
        std::unique_lock<std::shared_mutex> g(lock_);
        if (auto it = std::find(listeners_.begin(), listeners_.end(), l); it != listeners_.end()) listeners_.erase(it);
    }
    size_t count() const { return query_ ? query_->count() : 0; }
    std::vector<server_source> sources() const { return query_ ? query_->sources() : std::vector<server_source>{}; }

private:
    // The lock is held during the calls, so changed() must not add or remove listeners here; that
    // would deadlock.
    void notify() {
        std::shared_lock<std::shared_mutex> g(lock_);
        for (auto* l : listeners_) l->changed();
    }

    // The lock and the listeners are declared before query_, so they already exist if a change
    // call comes while the query is being made.
    mutable std::shared_mutex lock_;
    std::vector<finder_change_listener*> listeners_;
    std::unique_ptr<server_source_list> query_;
};

namespace {

// Orders IPv4 before IPv6, then by address, then by port. The map and the sort of the server list
// both use it.
struct endpoint_less {
    bool operator()(const asio::ip::tcp::endpoint& a, const asio::ip::tcp::endpoint& b) const {
        if (a.address().is_v4() != b.address().is_v4()) return a.address().is_v4();
        if (a.address() != b.address()) return a.address() < b.address();
        return a.port() < b.port();
    }
};

struct registry {
    std::shared_mutex lock;
    std::map<asio::ip::tcp::endpoint, std::weak_ptr<finder_tdns::context>, endpoint_less> contexts;
};

registry& contexts() {
    // Never destroyed: finders may still be made and ended by threads that
    // run on while the process exits.
    static registry& r = *new registry;
    return r;
}

}  // namespace

// Sorting puts equal endpoints side by side for std::unique, so a host named once bare and once
// with port 5959 yields one server.
std::vector<asio::ip::tcp::endpoint> discovery_servers_of(const std::string& text) {
    std::vector<asio::ip::tcp::endpoint> out;
    if (text.empty()) return out;
    for (const std::string& entry : Processing::VYN::Config::split_list(text)) {
        const auto e = parse_endpoints(entry, 5959);
        if (e.address().is_unspecified() || e.port() == 0) continue;
        out.push_back(e);
    }
    std::sort(out.begin(), out.end(), endpoint_less{});
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

finder_tdns::finder_tdns(const Processing::VYN::Config::settings& store, bool group_filter,
                         std::vector<std::string> wanted, bool include_local, bool include_remote,
                         std::vector<uint32_t> local_addresses)
    : group_filter_(group_filter),
      wanted_(std::move(wanted)),
      include_local_(include_local),
      include_remote_(include_remote),
      local_addresses_(std::move(local_addresses)) {
    const auto servers = discovery_servers_of(store.get_string("vyn.networks.discovery"));
    if (servers.empty()) return;
    auto& r = contexts();
    // Held from the search to the insertion, or two finders starting together could each open a
    // connection to the same server.
    std::unique_lock<std::shared_mutex> g(r.lock);
    for (const auto& server : servers) {
        // Empty both for a server never named and for one whose last finder has gone; either way a
        // new context takes the entry.
        std::shared_ptr<context> c = r.contexts[server].lock();
        if (!c) {
            // The factory runs here under the registry's lock, so it must not make a finder_tdns
            // that names servers itself.
            c = std::make_shared<context>(server);
            r.contexts[server] = c;
        }
        contexts_.push_back(std::move(c));
    }
}

finder_tdns::~finder_tdns() {
    // A context whose last holder goes ends its query connection here; its
    // registry entry is replaced when the server is named again.
    contexts_.clear();
}

void finder_tdns::add_listener(finder_change_listener* listener) {
    for (auto& c : contexts_) c->add(listener);
}

void finder_tdns::remove_listener(finder_change_listener* listener) {
    for (auto& c : contexts_) c->remove(listener);
}

// A raw total before filtering and merging: one source known to three servers counts three times,
// so merge_sources may add fewer.
size_t finder_tdns::count_sources() const {
    size_t n = 0;
    for (const auto& c : contexts_) n += c->count();
    return n;
}

void finder_tdns::merge_sources(std::vector<source_record>& snapshot) const {
    // Gathered apart from the snapshot, so that sorting leaves the other feeds' entries in place.
    std::vector<source_record> found;
    for (const auto& c : contexts_) {
        for (const auto& s : c->sources()) {
            // Records carry an IPv4 address; sources a server lists by IPv6 are left out.
            asio::ip::address a = s.address;
            // An IPv4 address wrapped in IPv6 form is unwrapped first and so survives the IPv4
            // test below.
            if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
            if (!a.is_v4()) continue;
            // The local addresses are in network byte order, so this one must be too for the
            // comparison to match.
            const uint32_t ip = htonl(a.to_v4().to_uint());
            const bool local = std::find(local_addresses_.begin(), local_addresses_.end(), ip) != local_addresses_.end();
            if (local ? !include_local_ : !include_remote_) continue;
            if (group_filter_ && !groups_intersect(wanted_, s.groups)) continue;
            source_record r;
            r.name = s.name;
            r.ip = ip;
            r.port = s.port;
            r.address = a.to_string() + ":" + std::to_string(s.port);
            r.groups = s.groups;
            r.metadata = s.metadata;
            r.url = r.address;
            found.push_back(std::move(r));
        }
    }
    sort_records(found);
    // A source several servers know is listed once.
    for (size_t i = 0; i < found.size(); ++i) {
        const source_record& r = found[i];
        // Looks only at the neighbour before it and so relies on the sort; in a run of equal
        // records the first is kept.
        if (i > 0 && found[i - 1].ip == r.ip && found[i - 1].port == r.port && found[i - 1].name == r.name) continue;
        snapshot.push_back(r);
    }
}

}  // namespace vyn::reference::mdns
