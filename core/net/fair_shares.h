#pragma once
// The places of a service that serves a bounded number of peers, shared
// among the peers' addresses. While a place is free anyone takes it; once
// all are taken, a newcomer whose address holds fewer places than the
// largest holder less one takes one of that holder's. So one host may use
// every place nobody else wants, but it cannot keep other hosts out: each
// address that asks ends up with at least an equal share.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

class fair_shares {
public:
    explicit fair_shares(std::size_t places) : places_(places) {}

    struct verdict {
        bool admit = false;
        // Admitted only once one place of `from` is given up.
        bool displace = false;
        std::uint32_t from = 0;
    };
    // What a newcomer from `address` gets; the counts do not change.
    verdict consider(std::uint32_t address) const;

    void add(std::uint32_t address);
    // One place of `address` given back; nothing when it holds none.
    void remove(std::uint32_t address);

    std::size_t held(std::uint32_t address) const;
    std::size_t total() const { return total_; }
    std::size_t places() const { return places_; }

private:
    std::size_t places_;
    std::size_t total_ = 0;
    std::unordered_map<std::uint32_t, std::size_t> held_;
};
