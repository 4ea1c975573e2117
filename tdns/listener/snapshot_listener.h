#pragma once
// The public sender and receiver listeners: they follow the first usable
// server of a list, hand out snapshots of its endpoints that stay valid
// whatever the server does next, and subscribe to endpoints' properties.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tdns/listener/endpoint_listeners.h"
#include "tdns/listener/listener_event_queue.h"

namespace Processing::VYN::Config {
class settings;
}

namespace vyn::common {

// A copy of the listed endpoints and the storage the public records built
// over it point into.
struct endpoint_snapshot {
    std::list<std::shared_ptr<vyn::tdns::endpoint_details>> endpoints;
    const void* records = nullptr;
    std::set<vyn::tdns::unique_id> subscribed;
    std::list<std::string> strings;  // stable addresses as it grows
    std::vector<uint8_t> lists;
};

template <class Core, uint32_t Kind>
class snapshot_listener : public listener {
public:
    ~snapshot_listener() override;

    std::unique_ptr<endpoint_snapshot> take_snapshot();
    // Kept under its record array's address until released.
    void keep_snapshot(std::unique_ptr<endpoint_snapshot> snapshot) {
        const void* records = snapshot ? snapshot->records : nullptr;
        snapshots_.keep(records, std::move(snapshot));
    }
    void release_snapshot(const void* records) { snapshots_.release(records); }
    static void free_snapshot(std::unique_ptr<endpoint_snapshot> snapshot) { snapshot.reset(); }

    bool wait_for_change(uint32_t timeout_ms) override;
    // For tests.
    Core& core() { return *core_; }
    bool is_subscribed(const vyn::tdns::unique_id& id) const;

protected:
    explicit snapshot_listener(const asio::ip::tcp::endpoint& server) : listener(server) {}
    // The core calls back into the complete object only: the final class
    // opens it once constructed and closes it first thing when destroyed.
    void open(vyn::tdns::message_client_options options);
    void close();
    void clear_subscriptions() override;
    void remove_subscriptions(const std::vector<vyn::tdns::unique_id>& ids) override;
    void set_subscription(const vyn::tdns::unique_id& id, bool subscribe) override;

    std::unique_ptr<Core> core_;
    mutable std::shared_mutex lock_;
    uint64_t last_change_ = 0;
    std::set<vyn::tdns::unique_id> subscribed_;
    handed_out<endpoint_snapshot, std::shared_mutex> snapshots_;
};

// The server named by url_address, or else by "vyn.networks.discovery".
std::optional<asio::ip::tcp::endpoint> listener_server(const Processing::VYN::Config::settings& store,
                                                       const char* url_address);

// The listener of the first usable server named, started; null when none is.
template <class L>
std::unique_ptr<L> open_listener(const Processing::VYN::Config::settings& store, const char* url_address,
                                 vyn::tdns::message_client_options options) {
    auto server = listener_server(store, url_address);
    if (!server) return nullptr;
    std::unique_ptr<L> l(new L(*server));
    l->open(options);
    return l;
}

namespace sender {

class listener final : public snapshot_listener<vyn::tdns::source_listener, 0> {
public:
    static std::unique_ptr<listener> create(const Processing::VYN::Config::settings& store, const char* url_address,
                                            vyn::tdns::message_client_options options = {}) {
        return open_listener<listener>(store, url_address, options);
    }
    ~listener() override { close(); }

private:
    friend std::unique_ptr<listener> open_listener<listener>(const Processing::VYN::Config::settings&, const char*,
                                                             vyn::tdns::message_client_options);
    using snapshot_listener::snapshot_listener;
};

}  // namespace sender

namespace receiver {

class listener final : public snapshot_listener<vyn::tdns::receiver_listener, 1> {
public:
    static std::unique_ptr<listener> create(const Processing::VYN::Config::settings& store, const char* url_address,
                                            vyn::tdns::message_client_options options = {}) {
        return open_listener<listener>(store, url_address, options);
    }
    ~listener() override { close(); }

    // False, sending nothing, unless the id names a listed receiver that
    // announces "connect".
    bool send_connect(const char* receiver_id, const char* source_name);

private:
    friend std::unique_ptr<listener> open_listener<listener>(const Processing::VYN::Config::settings&, const char*,
                                                             vyn::tdns::message_client_options);
    using snapshot_listener::snapshot_listener;
};

}  // namespace receiver

}  // namespace vyn::common
