#pragma once
// A listener: one UDP socket on one port (IPv4 and IPv6 on the wildcard),
// bound without address reuse, so a port held by anyone else is "address in
// use". Packets of unknown connections that open a handshake become new
// connections; once a client's opening message has been read and a protocol
// picked, the new-connection handler may take the connection (move it out of
// the holder) or leave it, which refuses it.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/quic/connection.h"
#include "platform/quic/udp_socket.h"

namespace qor_quic {

namespace details {
class registration_type;
class connection_impl;
class connection_manager_type;

class listener_core : public std::enable_shared_from_this<listener_core> {
public:
    using new_connection_handler = std::function<void(connection_type&)>;
    listener_core(registration_type& registration, bool encryption);
    ~listener_core();

    status start(const quic_addr& address);  // caller's thread; binds
    void stop();                              // caller's thread; waits for the event thread
    const quic_addr& local_address() const { return socket_->local_address(); }

    // Event thread.
    udp_socket& socket() { return *socket_; }
    void register_id(const std::string& id, connection_impl* c) { by_id_[id] = c; }
    void unregister_id(const std::string& id) { by_id_.erase(id); }
    // A new connection's first chance: true when the handler took it.
    bool offer(const std::shared_ptr<connection_impl>& c);

    void set_handler(new_connection_handler handler);
    bool encryption() const { return encryption_; }

private:
    void on_readable();

    registration_type* registration_;
    bool encryption_;
    std::shared_ptr<udp_socket> socket_;
    // Looked up per packet by a view of its connection id: no string is made.
    struct id_hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, connection_impl*, id_hash, std::equal_to<>> by_id_;
    std::recursive_mutex handler_mutex_;
    new_connection_handler handler_;
    bool watching_ = false;
    std::vector<uint8_t> rx_;
    std::vector<std::shared_ptr<connection_impl>> pending_;  // accepted, not yet offered
    std::vector<connection_impl*> touched_;
    friend class qor_quic::details::connection_impl;
};

}  // namespace details

class listener_type {
public:
    listener_type() = default;
    // Null when there is no registration.
    static std::unique_ptr<listener_type> create(details::registration_type* registration,
                                                 const listener_settings_type& settings);
    ~listener_type();

    // True when listening; on failure `address_in_use` tells whether the port was taken.
    bool start(details::listener_core::new_connection_handler handler, bool* address_in_use = nullptr);
    bool start(details::connection_manager_type* manager, bool* address_in_use = nullptr);
    bool stop();
    // After a start, the address actually bound.
    const listener_settings_type& settings() const { return settings_; }
    void set_address(const quic_addr& a) { settings_.address = a; }
    void set_encryption(bool e) { settings_.encryption = e; }

private:
    listener_settings_type settings_;
    details::registration_type* registration_ = nullptr;
    std::shared_ptr<details::listener_core> core_;
};

}  // namespace qor_quic
