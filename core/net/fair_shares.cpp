#include "core/net/fair_shares.h"

fair_shares::verdict fair_shares::consider(std::uint32_t address) const {
    verdict v;
    if (total_ < places_) {
        v.admit = true;
        return v;
    }
    std::uint32_t largest = 0;
    std::size_t most = 0;
    for (const auto& [holder, count] : held_)
        if (count > most) most = count, largest = holder;
    // Taking a place from an address that holds only one more would just
    // swap the two; a newcomer needs a holder at least two ahead of it.
    if (held(address) + 1 < most) {
        v.admit = true;
        v.displace = true;
        v.from = largest;
    }
    return v;
}

void fair_shares::add(std::uint32_t address) {
    ++held_[address];
    ++total_;
}

void fair_shares::remove(std::uint32_t address) {
    auto it = held_.find(address);
    if (it == held_.end()) return;
    --total_;
    if (--it->second == 0) held_.erase(it);
}

std::size_t fair_shares::held(std::uint32_t address) const {
    auto it = held_.find(address);
    return it == held_.end() ? 0 : it->second;
}
