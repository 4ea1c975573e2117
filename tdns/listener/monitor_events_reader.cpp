#include "tdns/listener/monitor_events_reader.h"

namespace vyn::tdns {

// The message reader joins here once it is built; until then listeners
// raise no property events.
bool read_monitor_events(const std::string&, monitor_event_map&) { return false; }

}  // namespace vyn::tdns
