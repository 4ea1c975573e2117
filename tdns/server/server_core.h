#pragma once
// What our discovery server does with the texts of its connections, apart
// from sockets: connection kinds, the endpoint lists and who hears of which
// change. The first message of a connection decides its kind. Every method
// runs on one thread; the owner delivers the texts it is handed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <asio/ip/address.hpp>

#include "tdns/endpoints/endpoint_details.h"
#include "tdns/server/list_stream.h"
#include "tdns/server/outgoing_text.h"

namespace vyn::tdns {

struct server_limits {
    size_t max_message = size_t(1) << 20;
    size_t max_connections = 4096;
    size_t max_endpoints_per_connection = 4096;
    // One endpoint's text, and what one connection's endpoints may hold.
    size_t max_endpoint_bytes = size_t(64) << 10;
    size_t max_stored_per_connection = size_t(32) << 20;
    // What all endpoints and all read buffers hold together; past it the
    // connection holding most of that is closed.
    size_t max_total_stored = size_t(256) << 20;
    // The texts one monitor events message may make for its listeners, a
    // part shared by several counted once; past it the sender is closed.
    size_t max_built_per_message = size_t(16) << 20;
    size_t max_send_queue = size_t(32) << 20;
    // Bytes waiting in all send queues together, a text shared by several
    // queues counted once; past it the queues that drained least recently are
    // closed until it fits.
    size_t max_total_queued = size_t(256) << 20;
    // A request for an advertiser whose queue holds more than this waits in
    // the asking connection, which is not read until the queue drains.
    size_t forward_pause = size_t(1) << 20;
    // A message begun and not ended, and a queue from which nothing went out,
    // for this long: the connection is closed.
    std::chrono::milliseconds message_timeout{30000};
    std::chrono::milliseconds drain_timeout{30000};
};

class server_core {
public:
    using connection_id = uint64_t;
    // Writes one text, its pieces back to back (the writer adds the NUL), to
    // a connection. A text for many connections hands each the same pieces.
    using deliver_fn = std::function<void(connection_id, const outgoing_text&)>;
    // Closes a connection that broke a rule; the owner then calls closed().
    using close_fn = std::function<void(connection_id)>;
    // A whole list for a connection, made as it is taken.
    using list_fn = std::function<void(connection_id, std::shared_ptr<list_stream>)>;
    // A listener's request for an advertiser (from, to).
    using forward_fn = std::function<void(connection_id, connection_id, const outgoing_text&)>;

    server_core(server_limits limits, deliver_fn deliver, close_fn close, list_fn list, forward_fn forward);

    void opened(connection_id id, const asio::ip::address& peer);
    void message(connection_id id, const std::string& text);
    void closed(connection_id id);

    size_t source_count() const { return sources_.size(); }
    size_t receiver_count() const { return receivers_.size(); }
    // What endpoints hold, of one connection and of all.
    size_t stored_bytes(connection_id id) const;
    size_t stored_total() const { return stored_total_; }
    const server_limits& limits() const { return limits_; }

private:
    enum class kind { unknown, plain_query, plain_source, source_advertiser, receiver_advertiser, source_listener,
                      receiver_listener };
    struct connection {
        asio::ip::address peer;
        kind k = kind::unknown;
        std::string listener_id;
        std::set<std::string> owned;  // endpoint ids
        size_t stored = 0;            // what its endpoints hold
    };
    struct entry {
        connection_id owner;
        std::shared_ptr<endpoint_details> details;
        text_piece xml;
        size_t charge;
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
    void erase_entry(endpoint_map& map, endpoint_map::iterator it);
    void monitor_events(connection_id id, const std::string& plain);
    void fail(connection_id id);
    void send_encoded(connection_id id, const std::string& plain);
    std::string assign_listener_id(const std::string& wanted);

    server_limits limits_;
    deliver_fn deliver_;
    close_fn close_;
    list_fn list_;
    forward_fn forward_;
    size_t stored_total_ = 0;
    std::map<connection_id, connection> connections_;
    endpoint_map sources_;
    endpoint_map receivers_;
    std::map<std::string, connection_id> listeners_;  // listener id -> connection
};

}  // namespace vyn::tdns
