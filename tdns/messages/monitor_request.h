#pragma once
// A listener's subscription to, or release of, status properties of one
// advertised sender or receiver. The server fills in the listener id and
// forwards it to the endpoint's advertiser.
#include <cstdint>
#include <string>
#include <vector>

#include "tdns/ids/unique_id.h"
#include "tdns/messages/control_request.h"

namespace vyn::tdns {

struct monitor_request {
    explicit monitor_request(uint32_t request_kind = request_kind_invalid) : kind(request_kind) {}
    // A message that is no XML, has no monitor_request root or no id element
    // reads as invalid, subscribing, with no listener and no names.
    static monitor_request parse(const std::string& text);

    bool is_valid() const { return kind != request_kind_invalid; }
    // Empty for an invalid request.
    std::string to_xml() const;

    bool unsubscribe = false;
    std::string listener_id;
    unique_id id;
    std::vector<std::string> properties;  // in order, repeats kept
    uint32_t kind;
};

}  // namespace vyn::tdns
