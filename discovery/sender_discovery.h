#pragma once
// What a sender calls to be found: its entry in the per-host source-list
// service and its DNS-SD registration. The objects made are held here, keyed
// by the sender, so a sender needs no member for them.
#include <cstdint>
#include <string>
#include <vector>

namespace vyn::reference::mdns {

// The port of the per-host source-list service (the service always exists
// while a sender holds it; it may not be listening).
uint16_t sender_source_list_port();
// Registers a sender's source with the service: its id (never negative).
int32_t register_sender_source(const std::string& name, uint16_t port, const std::vector<std::string>& groups,
                               bool routing);
void unregister_sender_source(int32_t id);

// The DNS-SD registration of one sender (key: the sender), and its withdrawal.
void announce_sender(const void* key, const std::string& full_name, uint16_t port, uint16_t source_list_port,
                     const std::string& groups, bool routing);
void withdraw_sender(const void* key);

}  // namespace vyn::reference::mdns
