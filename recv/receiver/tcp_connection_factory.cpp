/*
 * Hands out control connections through one process-wide replaceable function guarded by a mutex,
 * and builds a plain tcp_connection when no function is set.
 */
#include "recv/receiver/tcp_connection_factory.h"

#include <mutex>

#include "recv/receiver/tcp_connection.h"

namespace vyn::reference::recv {
namespace {

std::mutex& factory_lock() {
    static std::mutex m;
    return m;
}

tcp_connection_factory& installed() {
    static tcp_connection_factory f;
    return f;
}

}  // namespace

std::unique_ptr<tcp_connection> make_tcp_connection(message_sink& owner, std::uint32_t remote_ipv4,
                                                    int remote_port, std::uint32_t local_ipv4) {
    // The function is copied under the lock and called after its release, so a factory may itself
    // install another one without deadlocking.
    tcp_connection_factory f;
    {
        std::lock_guard<std::mutex> hold(factory_lock());
        f = installed();
    }
    if (f) return f(owner, remote_ipv4, remote_port, local_ipv4);
    return std::make_unique<tcp_connection>(owner, remote_ipv4, remote_port, local_ipv4);
}

void set_tcp_connection_factory(tcp_connection_factory factory) {
    std::lock_guard<std::mutex> hold(factory_lock());
    installed() = std::move(factory);
}

}  // namespace vyn::reference::recv
