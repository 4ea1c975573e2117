#include "transport/quic/device.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/quic/event_loop.h"
#include "transport/quic/handshake/builtin_provider.h"
#include "transport/quic/weak_slot.h"

namespace VYN_quic::details {

device_impl_type::device_impl_type() {
    registration = qor_quic::details::registration_type::create(
        qor_quic::details::registration_type::single_alpn(alpn), qor_quic::handshake::builtin_provider());
    if (registration) manager = qor_quic::details::connection_manager_type::create(&registration);
    failed = !registration || !manager;
}

device_impl_type::~device_impl_type() {
    manager.reset();
    registration.reset();
}

namespace {

weak_slot<device_impl_type>& devices() {
    static weak_slot<device_impl_type>& slot = *new weak_slot<device_impl_type>;
    return slot;
}

// The server is kept until the process ends and is never destroyed: exit
// handlers run while event threads may still deliver, so its objects stay
// valid to the end (its connections are ended at exit, below).
struct server_holder {
    std::mutex lock;
    std::shared_ptr<server_impl_type>* server = nullptr;
};
server_holder& servers() {
    static server_holder holder;
    return holder;
}

}  // namespace

// At exit the server is never destroyed, but its connections end: nothing
// of the QUIC library is left half-way, and peers learn of the end at once.
void end_connections_at_exit() {
    std::shared_ptr<device_impl_type> d = devices().peek();
    if (!d || d->failed) return;
    if (qor_quic::details::event_loop::on_any_event_thread()) return;
    {
        std::lock_guard lock(servers().lock);
        if (servers().server && (*servers().server)->listener) (*servers().server)->listener->stop();
    }
    d->manager->close_all();
}

std::shared_ptr<device_impl_type> shared_device() {
    static std::once_flag at_exit;
    std::call_once(at_exit, [] {
        // The holders first, so that they outlive the exit handler.
        devices();
        servers();
        std::atexit(end_connections_at_exit);
    });
    return devices().get([] {
        // The last holder may let go on an event thread (inside a
        // completion); the device's threads are then stopped from another one.
        return std::shared_ptr<device_impl_type>(new device_impl_type, [](device_impl_type* p) {
            if (qor_quic::details::event_loop::on_any_event_thread())
                std::thread([p] { delete p; }).detach();
            else
                delete p;
        });
    });
}

std::shared_ptr<server_impl_type> shared_server() {
    server_holder& h = servers();
    std::lock_guard lock(h.lock);
    if (!h.server) h.server = new std::shared_ptr<server_impl_type>(std::make_shared<server_impl_type>());
    return *h.server;
}

server_impl_type::server_impl_type(uint16_t first) {
    device = shared_device();
    if (device->failed) return;
    for (uint32_t port = first; port <= 65535; ++port) {
        char text[64];
        std::snprintf(text, sizeof text, "QOR_VYN_QUIC_SERVER_V5_%u", port);
        Processing::VYN::Plugins::Lib::strings::unique_name attempt;
        attempt.acquire(text);
        const bool held_elsewhere = !attempt.valid() && attempt.in_use();
        name = std::move(attempt);
        if (!name.valid()) {
            if (held_elsewhere && port < 65535) continue;
            return;
        }
        qor_quic::listener_settings_type settings;
        qor_quic::addr_set_port(settings.address, uint16_t(port));
        settings.encryption = false;
        auto l = qor_quic::listener_type::create(device->registration.get(), settings);
        bool in_use = false;
        if (l && l->start(device->manager.get(), &in_use)) {
            listener = std::move(l);
            failed = false;
            return;
        }
        if (!in_use) return;  // another failure: the name stays held, no listener
        name = Processing::VYN::Plugins::Lib::strings::unique_name();
    }
}

server_impl_type::~server_impl_type() {
    if (device && !device->failed && listener) listener->stop();
    listener.reset();
    device.reset();
}

uint16_t server_impl_type::port() const {
    return listener ? qor_quic::addr_port(listener->settings().address) : 0;
}

}  // namespace VYN_quic::details
