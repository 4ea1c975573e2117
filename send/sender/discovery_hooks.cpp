#include "send/sender/discovery_hooks.h"

#include "send/sender/sender.h"
#include "send/sender/sender_config.h"
#include "send/sender/server_announcements.h"

namespace vyn::reference::send {

uint16_t source_list_port() { return 0; }

int32_t register_local_source(const std::string&, uint16_t, const std::vector<std::string>&, bool) { return -1; }

void unregister_local_source(int32_t) {}

void announce_source(sender& s, const sender_config& config, uint16_t, bool) {
    if (!config.discovery_servers.empty())
        announce_to_discovery_servers(&s, config.discovery_servers, s.full_name(), s.port(), s.groups(), s.metadata_text());
}

void withdraw_source(sender& s) { withdraw_from_discovery_servers(&s); }

}  // namespace vyn::reference::send
