#pragma once
// A QUIC connection and a stream on it, as movable holders of objects that
// live on their registration's event thread. An empty holder answers
// neutrally: false, nothing, or the default settings.
//
// Callbacks run on the connection's "vyn:quic" thread under the object's
// callback lock. From there no call waits: a close made on an event thread
// asks for the shutdown and returns.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/quic/quic_addr.h"

namespace qor_quic {

namespace details {
class connection_impl;
class stream_impl;
class registration_type;
}  // namespace details

struct closed_reason_type {
    uint64_t status = 0;      // the transport's status when it ended the connection
    uint64_t error_code = 0;  // the application's or the transport's code
    uint32_t initiator = 0;   // 0 none, 1 the transport, 2 the peer
};

class stream_type;

class connection_type {
public:
    using connected_handler = std::function<void()>;
    using closed_handler = std::function<void(const closed_reason_type&)>;
    using peer_stream_handler = std::function<void(stream_type&)>;

    connection_type() = default;
    explicit connection_type(std::shared_ptr<details::connection_impl> impl);
    ~connection_type();
    connection_type(connection_type&&) noexcept;
    connection_type& operator=(connection_type&&) noexcept;

    // An outgoing connection, not started until open.
    static connection_type outgoing(details::registration_type& registration, const connection_settings_type& settings);

    // Starts the connection (outgoing) or takes it over (accepted) and
    // installs the callbacks; a second call only replaces them. A start that
    // fails later ends in on_closed.
    bool open(connected_handler on_connected, closed_handler on_closed, peer_stream_handler on_peer_stream);
    // Shuts the connection down and waits until it has ended (on an event
    // thread it does not wait). Must not be called from its own callbacks.
    bool close();
    bool shutdown();
    bool update_settings(const connection_settings_type& settings);
    bool statistics(connection_statistics_type& out) const;
    const connection_settings_type& settings() const;

    explicit operator bool() const { return impl_ != nullptr; }
    const std::shared_ptr<details::connection_impl>& impl() const { return impl_; }
    std::shared_ptr<details::connection_impl> take() { return std::move(impl_); }

private:
    std::shared_ptr<details::connection_impl> impl_;
};

class stream_type {
public:
    using closed_handler = std::function<void()>;
    // Returns how many of the offered bytes were consumed; the rest is
    // offered again. All ones: the whole offer, whatever its length.
    using data_handler = std::function<uint32_t(const uint8_t*, uint32_t)>;
    using completion = std::function<void(bool)>;
    static constexpr uint32_t max_buffers = 16;

    stream_type() = default;
    explicit stream_type(std::shared_ptr<details::stream_impl> impl);
    // A new local stream on the connection (empty when the holder is).
    explicit stream_type(connection_type& connection);
    ~stream_type();
    stream_type(stream_type&&) noexcept;
    stream_type& operator=(stream_type&&) noexcept;

    bool open(closed_handler on_closed, data_handler on_data);
    // Graceful: every send completes, then the stream ends. Waits for that
    // unless called on an event thread; inside the stream's own callbacks it
    // detaches the callbacks at once.
    bool close();
    bool shutdown();
    // Sends `count` buffers (at most max_buffers), which must stay valid
    // until the completion runs: true once they are acknowledged, false when
    // the stream ends first. Not accepted: completion(false) before it returns.
    bool send(uint32_t count, const uint8_t* const* buffers, const uint32_t* lengths, completion done);
    const connection_settings_type& settings() const;
    // Its connection's figures (false for an empty holder or an ended connection).
    bool connection_statistics(connection_statistics_type& out) const;

    explicit operator bool() const { return impl_ != nullptr; }
    const std::shared_ptr<details::stream_impl>& impl() const { return impl_; }
    std::shared_ptr<details::stream_impl> take() { return std::move(impl_); }

private:
    std::shared_ptr<details::stream_impl> impl_;
};

}  // namespace qor_quic
