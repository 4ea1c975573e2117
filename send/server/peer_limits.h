#pragma once
// What the peers of one sender's stream port may hold of it. Receivers send
// their versions at once and then small metadata now and then; anything
// that connects and says nothing, or starts a message and stops, or claims
// more memory than receivers ever need, is closed.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vyn::reference::send {

struct peer_limits {
    // Connections served at once: every receiver handle of a facility,
    // tally and monitor ones included, is one. Past it a newcomer takes a
    // place of the address that holds the most (when that holds at least two
    // more than the newcomer's), else it is closed as it is accepted.
    static constexpr std::size_t max_connections = 1024;
    // All messages being read from the peers together may claim this much.
    static constexpr std::uint64_t partial_message_budget = std::uint64_t(64) << 20;
    // A peer that has not sent one whole message this long after it
    // connected is closed.
    static constexpr std::chrono::seconds identify_limit{5};
    // A message of which no byte came for this long is dropped with its
    // connection.
    static constexpr std::chrono::seconds stall_limit{5};
};

}  // namespace vyn::reference::send
