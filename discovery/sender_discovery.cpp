/*
 * Keeps what makes senders findable for the whole process: a shared reference to the source-list
 * service for each registered id, and a DNS-SD registration for each sender key. One mutex guards
 * both maps and is held just to add, find or take out an entry; registering with the service and
 * ending the objects happen outside it. A source ends by the id its registration returned, an
 * announcement by the key it was made with.
 */
#include "discovery/sender_discovery.h"

#include <map>
#include <memory>
#include <mutex>

#include "discovery/discovery_server.h"
#include "discovery/service_registration.h"

namespace vyn::reference::mdns {
namespace {

// What was made, by registration id and by sender.
struct held_state {
    std::mutex lock;
    // Each id holds its own reference, so the service lives at least as long as one source is
    // registered here.
    std::map<int32_t, std::shared_ptr<discovery_server>> services;
    std::map<const void*, std::unique_ptr<service_registration>> registrations;
};

held_state& held() {
    static held_state state;
    return state;
}

}  // namespace

uint16_t sender_source_list_port() { return discovery_server::service_port; }

int32_t register_sender_source(const std::string& name, uint16_t port, const std::vector<std::string>& groups,
                               bool routing) {
    auto service = discovery_server::get();
    const int32_t id = service->register_source(name, port, groups, routing, false);
    std::lock_guard<std::mutex> hold(held().lock);
    held().services[id] = std::move(service);
    return id;
}

void unregister_sender_source(int32_t id) {
    std::shared_ptr<discovery_server> service;
    {
        std::lock_guard<std::mutex> hold(held().lock);
        auto it = held().services.find(id);
        if (it == held().services.end()) return;
        service = std::move(it->second);
        held().services.erase(it);
    }
    service->unregister_source(id);
    // The last holder ends the service here, outside the lock.
}

void announce_sender(const void* key, const std::string& full_name, uint16_t port, uint16_t source_list_port,
                     const std::string& groups, bool routing) {
    auto registration =
        std::make_unique<service_registration>(full_name, "_vyn._tcp", port, source_list_port, groups, routing);
    // Declared before the guard and so destroyed after it: a replaced registration is withdrawn
    // once the lock is free, when the new one already exists.
    std::unique_ptr<service_registration> previous;
    std::lock_guard<std::mutex> hold(held().lock);
    previous = std::move(held().registrations[key]);
    held().registrations[key] = std::move(registration);
}

void withdraw_sender(const void* key) {
    std::unique_ptr<service_registration> registration;
    std::lock_guard<std::mutex> hold(held().lock);
    // An unknown key, or a second withdrawal, does nothing.
    auto it = held().registrations.find(key);
    if (it == held().registrations.end()) return;
    registration = std::move(it->second);
    held().registrations.erase(it);
}

}  // namespace vyn::reference::mdns
