#pragma once
// Where a sender meets discovery: the per-host source-list service, DNS-SD
// registration and announcements to discovery servers.
#include <cstdint>
#include <string>
#include <vector>

namespace vyn::reference::send {

class sender;
struct sender_config;

// The per-host source-list service's port, 0 when there is none.
uint16_t source_list_port();
// Registers a source with that service: its id, or -1 when not registered.
int32_t register_local_source(const std::string& name, uint16_t port, const std::vector<std::string>& groups,
                              bool routing);
void unregister_local_source(int32_t id);

// DNS-SD registration when no discovery server is configured, else one
// announcement per distinct server; and their withdrawal.
void announce_source(sender& s, const sender_config& config, uint16_t source_list_port, bool routing);
void withdraw_source(sender& s);

}  // namespace vyn::reference::send
