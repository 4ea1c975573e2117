#pragma once
// Our discovery server on TCP: accepts connections, frames their NUL-ended
// texts and hands them to the server core on one io thread. A connection
// that breaks a limit (message size, connection count, endpoints, stored
// bytes, send queue, timeouts) is closed; when all queues together pass
// their bound the ones that drained least recently are, and when endpoints
// and read buffers together pass theirs, the one holding most.
#include <cstddef>
// (keep above)
#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>

#include "tdns/server/server_core.h"

namespace vyn::tdns {

class discovery_server {
public:
    static constexpr uint16_t default_port = 5959;
    // A connection opened or closed (by either side), with the peer and the
    // number of connections open after it; called on the server's io thread.
    using connection_event =
        std::function<void(const asio::ip::tcp::endpoint& peer, bool opened, size_t open_connections)>;

    // Listens at once; throws asio::system_error when the address is taken.
    explicit discovery_server(const asio::ip::tcp::endpoint& listen, server_limits limits = {},
                              connection_event on_connection = {});
    ~discovery_server();
    discovery_server(const discovery_server&) = delete;
    discovery_server& operator=(const discovery_server&) = delete;

    asio::ip::tcp::endpoint local_endpoint() const;
    size_t source_count() const;
    size_t receiver_count() const;
    size_t connection_count() const;
    // Messages received since the server started, from every connection.
    size_t message_count() const;
    // Bytes waiting in the send queues; a text shared by several counted once.
    size_t queued_bytes() const;
    // Bytes the endpoints and the read buffers hold.
    size_t stored_bytes() const;

    class impl;

private:
    std::unique_ptr<impl> impl_;
};

}  // namespace vyn::tdns
