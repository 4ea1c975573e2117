// Who gets a place of a full service: a newcomer displaces the largest
// holder only when that holds at least two more than the newcomer's
// address, so places move toward an equal share and never swap back and
// forth between two addresses.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/net/fair_shares.h"

namespace {

struct row {
    const char* name;
    std::size_t places;
    std::map<std::uint32_t, std::size_t> held;
    std::uint32_t newcomer;
    bool admit, displace;
    std::uint32_t from;
};

}  // namespace

TEST(FairShares, NewcomersOfAFullServiceTakeFromTheLargestHolderOnly) {
    const std::vector<row> rows = {
        {"a free place", 4, {{1, 3}}, 1, true, false, 0},
        {"full, from the one holder", 4, {{1, 4}}, 2, true, true, 1},
        {"full, from the largest of several", 6, {{1, 1}, {2, 4}, {3, 1}}, 3, true, true, 2},
        {"holder two ahead", 5, {{1, 3}, {2, 2}}, 2, false, false, 0},
        {"holder one ahead would only swap", 3, {{1, 2}, {2, 1}}, 2, false, false, 0},
        {"one place each: a third address waits", 2, {{1, 1}, {2, 1}}, 3, false, false, 0},
        {"equal shares, one of them asks", 4, {{1, 2}, {2, 2}}, 1, false, false, 0},
        {"the largest holder asks", 4, {{1, 3}, {2, 1}}, 1, false, false, 0},
        {"three ahead of a holder of one", 5, {{1, 4}, {2, 1}}, 2, true, true, 1},
    };
    for (const auto& r : rows) {
        fair_shares s(r.places);
        for (const auto& [address, count] : r.held)
            for (std::size_t i = 0; i < count; ++i) s.add(address);
        const auto v = s.consider(r.newcomer);
        EXPECT_EQ(v.admit, r.admit) << r.name;
        EXPECT_EQ(v.displace, r.displace) << r.name;
        if (r.displace) EXPECT_EQ(v.from, r.from) << r.name;
    }
}

TEST(FairShares, PlacesGivenBackAreFreeAgainAndUnknownAddressesChangeNothing) {
    fair_shares s(2);
    s.add(7);
    s.add(7);
    s.remove(9);
    EXPECT_EQ(s.total(), 2u);
    EXPECT_TRUE(s.consider(8).displace);
    s.remove(7);
    EXPECT_EQ(s.held(7), 1u);
    const auto v = s.consider(8);
    EXPECT_TRUE(v.admit);
    EXPECT_FALSE(v.displace);
    s.remove(7);
    s.remove(7);
    EXPECT_EQ(s.total(), 0u);
    EXPECT_EQ(s.held(7), 0u);
}
