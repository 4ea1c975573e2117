#pragma once
// What our discovery server does with the texts of its connections, apart
// from sockets: connection kinds, the endpoint lists and who hears of which
// change. The first message of a connection decides its kind. Every method
// runs on one thread; the owner delivers the texts it is handed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <asio/ip/address.hpp>

#include "tdns/endpoints/endpoint_details.h"
#include "tdns/server/outgoing_text.h"

namespace vyn::tdns {

struct server_limits {
    size_t max_message = size_t(1) << 20;
    size_t max_connections = 4096;
    size_t max_endpoints_per_connection = 4096;
    size_t max_send_queue = size_t(32) << 20;
    // Bytes waiting in all send queues together, a text shared by several
    // queues counted once; past it the connection holding most is closed.
    size_t max_total_queued = size_t(256) << 20;
};

class server_core {
public:
    using connection_id = uint64_t;
    // Writes one text, its pieces back to back (the writer adds the NUL), to
    // a connection. A text for many connections hands each the same pieces.
    using deliver_fn = std::function<void(connection_id, const outgoing_text&)>;
    // Closes a connection that broke a rule; the owner then calls closed().
    using close_fn = std::function<void(connection_id)>;

    server_core(server_limits limits, deliver_fn deliver, close_fn close);

    void opened(connection_id id, const asio::ip::address& peer);
    void message(connection_id id, const std::string& text);
    void closed(connection_id id);

    size_t source_count() const { return sources_.size(); }
    size_t receiver_count() const { return receivers_.size(); }
    const server_limits& limits() const { return limits_; }

private:
    enum class kind { unknown, plain_query, plain_source, source_advertiser, receiver_advertiser, source_listener,
                      receiver_listener };
    struct connection {
        asio::ip::address peer;
        kind k = kind::unknown;
        std::string listener_id;
        std::set<std::string> owned;  // endpoint ids
    };
    struct entry {
        connection_id owner;
        std::shared_ptr<endpoint_details> details;
        std::string xml;
    };
    using endpoint_map = std::map<std::string, entry>;

    void first_message(connection_id id, connection& c, const std::string& text);
    void advertiser_message(connection_id id, connection& c, const std::string& plain);
    void listener_message(connection_id id, connection& c, const std::string& plain);
    void add_endpoint(connection_id id, connection& c, std::shared_ptr<endpoint_details> d, bool receiver);
    void remove_endpoint(const std::string& key, bool receiver);
    void tell_all(bool receiver, const std::string& raw, const std::string& plain);
    void send_list(connection_id id, bool receiver, bool raw);
    void forward(connection_id id, connection& c, const std::string& plain);
    void monitor_events(connection_id id, const std::string& plain);
    void fail(connection_id id);
    void send_encoded(connection_id id, const std::string& plain);
    void send_raw(connection_id id, const std::string& text);
    std::string assign_listener_id(const std::string& wanted);

    server_limits limits_;
    deliver_fn deliver_;
    close_fn close_;
    std::map<connection_id, connection> connections_;
    endpoint_map sources_;
    endpoint_map receivers_;
    std::map<std::string, connection_id> listeners_;  // listener id -> connection
};

}  // namespace vyn::tdns
