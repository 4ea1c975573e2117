#include "send/sender/discovery_hooks.h"

namespace vyn::reference::send {

uint16_t source_list_port() { return 0; }

int32_t register_local_source(const std::string&, uint16_t, const std::vector<std::string>&, bool) { return -1; }

void unregister_local_source(int32_t) {}

void announce_source(sender&, const sender_config&, uint16_t, bool) {}

void withdraw_source(sender&) {}

}  // namespace vyn::reference::send
