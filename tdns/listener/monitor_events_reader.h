#pragma once
// Reads a forwarded monitor events message into its property values.
#include <string>

#include "tdns/listener/listener_core.h"

namespace vyn::tdns {

// False for text that is not a monitor events message; out is then untouched.
bool read_monitor_events(const std::string& text, monitor_event_map& out);

}  // namespace vyn::tdns
