/*
 * Passes a sender's registration, announcement and withdrawal on to the discovery code, with the
 * sender's address as the key that ties a withdrawal to its announcement.
 */
#include "send/sender/discovery_hooks.h"

#include "discovery/sender_discovery.h"
#include "send/sender/sender.h"
#include "send/sender/sender_config.h"
#include "send/sender/server_announcements.h"

namespace vyn::reference::send {

uint16_t source_list_port() { return mdns::sender_source_list_port(); }

int32_t register_local_source(const std::string& name, uint16_t port, const std::vector<std::string>& groups,
                              bool routing) {
    return mdns::register_sender_source(name, port, groups, routing);
}

void unregister_local_source(int32_t id) { mdns::unregister_sender_source(id); }

void announce_source(sender& s, const sender_config& config, uint16_t source_list_port, bool routing) {
    // The two ways exclude each other: a single configured discovery server is enough to skip the
    // mDNS announcement.
    if (config.discovery_servers.empty())
        mdns::announce_sender(&s, s.full_name(), s.port(), source_list_port, config.groups, routing);
    else
        announce_to_discovery_servers(&s, config.discovery_servers, s.full_name(), s.port(), s.groups(),
                                      s.metadata_text());
}

// Nothing records which way was used, so both are withdrawn; the sender's destructor also comes
// here when nothing was announced.
void withdraw_source(sender& s) {
    withdraw_from_discovery_servers(&s);
    mdns::withdraw_sender(&s);
}

}  // namespace vyn::reference::send
