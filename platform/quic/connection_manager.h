#pragma once
// Shares one connection among every stream that asks for equal settings to
// the same peer, opens a new one only when none fits, and shuts a
// connection down when its last stream goes. It also adopts what a listener
// accepts and hands every stream a peer opens to one handler.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/quic/connection.h"

namespace qor_quic::details {

class registration_type;

class connection_manager_type {
public:
    using peer_stream_handler = std::function<void(stream_type&)>;

    // Null when the slot holds no registration.
    static std::unique_ptr<connection_manager_type> create(std::unique_ptr<registration_type>* slot);
    ~connection_manager_type();

    // A new, not yet opened stream on a connected shared connection, or an
    // empty holder. Waits while the connection connects (not on an event
    // thread: there it only takes connections that are up).
    stream_type open_stream(const connection_settings_type& settings);
    // Adopts an accepted connection (the listener's new-connection handler).
    void reference_stream(connection_type& accepted);
    void set_peer_stream_handler(peer_stream_handler handler);
    void clear_peer_stream_handler();

    size_t connection_count() const;
    // Closes every connection and waits for each to end.
    void close_all();

private:
    struct managed {
        connection_type connection;
        std::mutex state_mutex;
        std::condition_variable state_signal;
        uint32_t state = 0;  // 0 connecting, 1 connected, 2 closed
        uint32_t references = 0;
    };
    void set_state(const std::shared_ptr<managed>& m, uint32_t state);
    void remove(const std::shared_ptr<managed>& m);
    void pass_peer_stream(stream_type& s);
    void release(const std::shared_ptr<managed>& m);

    std::unique_ptr<registration_type>* registration_ = nullptr;
    std::recursive_mutex handler_mutex_;
    peer_stream_handler handler_;
    mutable std::mutex list_mutex_;
    std::vector<std::shared_ptr<managed>> connections_;
};

}  // namespace qor_quic::details
