#pragma once
// The two requests a listener writes: subscribing to (or releasing) an
// endpoint's status properties, and asking a receiver to connect to a source.
#include <string>
#include <vector>

#include "tdns/ids/unique_id.h"

namespace vyn::tdns {

// kind 0: the endpoint is a source; 1: a receiver. The server fills in the
// listener id.
std::string monitor_request_text(uint32_t kind, bool unsubscribe, const unique_id& id,
                                 const std::vector<std::string>& properties);
std::string connect_request_text(const unique_id& receiver, const std::string& source_name);

}  // namespace vyn::tdns
