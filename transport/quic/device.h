#pragma once
// The process's QUIC device (registration and connection manager) and its
// QUIC server (one listener on the first free UDP port from 5960, reserved
// across processes by a unique name). The device lives while anyone holds
// it; the server, once made, until the process ends.
#include <memory>

#include "core/names/unique_name.h"
#include "platform/quic/connection_manager.h"
#include "platform/quic/listener.h"
#include "platform/quic/registration.h"

namespace VYN_quic::details {

inline constexpr const char* alpn = "VYN_SDK_v5";
inline constexpr uint16_t first_port = 5960;

struct device_impl_type {
    std::unique_ptr<qor_quic::details::registration_type> registration;
    std::unique_ptr<qor_quic::details::connection_manager_type> manager;
    bool failed = true;
    device_impl_type();
    ~device_impl_type();
};

struct server_impl_type {
    std::unique_ptr<qor_quic::listener_type> listener;
    std::shared_ptr<device_impl_type> device;
    Processing::VYN::Plugins::Lib::strings::unique_name name;
    bool failed = true;
    // Searches from `first`; a start that fails for another reason than a
    // port in use ends the search.
    explicit server_impl_type(uint16_t first = first_port);
    ~server_impl_type();
    uint16_t port() const;
};

std::shared_ptr<device_impl_type> shared_device();
std::shared_ptr<server_impl_type> shared_server();

}  // namespace VYN_quic::details
