#pragma once
// The memory that messages still being read from a sender's peers claim,
// bounded together: a peer's claim that would take the total past the
// budget closes the largest claimer (the newest one when claims are equal),
// so that many peers each claiming a large message cannot grow the sender.
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace vyn::reference::send {

class connection;

class partial_budget {
public:
    explicit partial_budget(std::uint64_t limit) : limit_(limit) {}
    partial_budget(const partial_budget&) = delete;
    partial_budget& operator=(const partial_budget&) = delete;

    // Claims `bytes` for the message `holder` is reading (one claim per
    // holder). False when the holder itself is the one to close; otherwise
    // the claim holds and every larger claimer that had to go was closed
    // and its claim dropped.
    bool claim(connection* holder, std::uint64_t bytes);
    // Ends the holder's claim, if it still has one.
    void release(connection* holder);
    std::uint64_t claimed() const;

private:
    const std::uint64_t limit_;
    mutable std::mutex lock_;
    std::vector<std::pair<connection*, std::uint64_t>> claims_;
    std::uint64_t total_ = 0;
};

}  // namespace vyn::reference::send
