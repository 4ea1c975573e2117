/*
 * Keeps one claim per connection and their running total under a single mutex. A new claim evicts
 * larger ones until it fits, and release tolerates a claim that was already evicted.
 */
#include "send/server/partial_budget.h"

#include <algorithm>

#include "send/server/connection.h"

namespace vyn::reference::send {

bool partial_budget::claim(connection* holder, std::uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    while (total_ + bytes > limit_) {
        auto largest = std::max_element(claims_.begin(), claims_.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
        // With a limit of 64 and claims of 40 and 20, a claim of 30 evicts the 40 and fits at 50.
        // A claim of 40 is refused, because a tie goes against the newcomer.
        if (largest == claims_.end() || largest->second <= bytes) return false;
        // Closing only shuts the socket down: the holder's thread wakes,
        // frees its message and finds its claim gone.
        largest->first->close();
        total_ -= largest->second;
        claims_.erase(largest);
    }
    total_ += bytes;
    claims_.emplace_back(holder, bytes);
    return true;
}

void partial_budget::release(connection* holder) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find_if(claims_.begin(), claims_.end(), [&](const auto& c) { return c.first == holder; });
    if (it == claims_.end()) return;
    total_ -= it->second;
    claims_.erase(it);
}

std::uint64_t partial_budget::claimed() const {
    std::lock_guard<std::mutex> hold(lock_);
    return total_;
}

}  // namespace vyn::reference::send
