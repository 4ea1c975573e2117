#pragma once
// Results of the QUIC layer's calls. Success is 0 and pending is below it;
// every failure is above zero, so `failed(s)` is one comparison.
#include <cstdint>

namespace qor_quic {

enum class status : int32_t {
    success = 0,
    pending = -2,
    invalid_parameter = 1,
    not_supported = 2,
    out_of_memory = 3,
    invalid_state = 4,
    buffer_too_small = 5,
    address_in_use = 6,
    connection_refused = 7,
    internal_error = 8,
    aborted = 9,
    connection_idle = 10,
    handshake_failure = 11,
    protocol_error = 12,
    unreachable = 13,
};

constexpr bool failed(status s) { return static_cast<int32_t>(s) > 0; }

}  // namespace qor_quic
