// Interface enumeration against interfaces this test makes in a namespace
// of its own, never against the machine's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/net/address_parse.h"
#include "core/net/interfaces.h"
#include "tests/support/netns.h"

namespace {

using vyn::test::net_namespace;
using vyn::test::veth_pair;

// The value stays in network byte order, as inet_pton writes it, and is compared as it is with
// what enumerate_ipv4_interfaces returns. Text that does not parse leaves the zeroed struct, so
// the result is 0.
uint32_t ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// make_address throws on malformed text, so a typing slip in a test fails loudly instead of
// comparing unequal.
asio::ip::address addr(const char* text) { return asio::ip::make_address(text); }

// The tests share one layout: a live pair carrying three addresses and a second pair without
// carrier. Each test enumerates inside ns_->run, since only there are these links visible, and
// checks the results afterwards.
class InterfacesInNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies
        // use ns_ and up_ without checking them.
        if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces";
        ns_ = std::make_unique<net_namespace>("ifs");
        ASSERT_TRUE(ns_->ok());
        // Both ends of each pair live in the one namespace.
        up_ = std::make_unique<veth_pair>(vyn::test::veth_end{ns_.get(), "10.77.1.1/24", "02:00:00:00:00:01"},
                                          vyn::test::veth_end{ns_.get(), "10.77.2.5/16", "02:00:00:00:00:02"});
        ASSERT_TRUE(up_->ok());
        // A second address with a label, as older tools add them.
        ASSERT_TRUE(ns_->exec("ip addr add 10.77.3.1/24 dev " + up_->name_a() + " label " + up_->name_a() + ":1"));
        // A second pair whose far end is down: the near end has no carrier.
        dead_ = std::make_unique<veth_pair>(vyn::test::veth_end{ns_.get(), "10.88.0.1/24", ""},
                                            vyn::test::veth_end{ns_.get(), "", ""});
        ASSERT_TRUE(dead_->ok());
        ASSERT_TRUE(ns_->exec("ip link set " + dead_->name_b() + " down"));
    }

    // Declared before the pairs because members are destroyed in reverse order: the pairs were
    // given a raw pointer to this namespace and must go first.
    std::unique_ptr<net_namespace> ns_;
    std::unique_ptr<veth_pair> up_, dead_;
};

// Returns the first match, or null when there is none. The pointer leads into the list and holds
// only while that vector is left unchanged.
const interface_record* find(const std::vector<interface_record>& list, const char* address) {
    for (const auto& r : list)
        if (r.address == addr(address)) return &r;
    return nullptr;
}

}  // namespace

TEST_F(InterfacesInNamespace, RecordsCarryAddressMaskLinkAndIndex) {
    std::vector<interface_record> with_loopback, without;
    unsigned index_a = 0, index_b = 0;
    // Interface indexes belong to a namespace, so if_nametoindex has to run in the same one as the
    // enumeration for the numbers to be comparable.
    ASSERT_TRUE(ns_->run([&] {
        with_loopback = enumerate_interfaces(true);
        without = enumerate_interfaces(false);
        index_a = if_nametoindex(up_->name_a().c_str());
        index_b = if_nametoindex(up_->name_b().c_str());
    }));

    // Two addresses on the first end and one on the second. The assertion on the pointers below
    // must also come before they are dereferenced.
    ASSERT_EQ(without.size(), 3u);
    const interface_record* a = find(without, "10.77.1.1");
    const interface_record* a2 = find(without, "10.77.3.1");
    const interface_record* b = find(without, "10.77.2.5");
    ASSERT_TRUE(a && a2 && b);
    EXPECT_EQ(a->netmask, addr("255.255.255.0"));
    EXPECT_EQ(b->netmask, addr("255.255.0.0"));
    EXPECT_EQ(a->hardware_address, (std::vector<uint8_t>{2, 0, 0, 0, 0, 1}));
    EXPECT_EQ(a2->hardware_address, a->hardware_address);
    // The second address was added under the label name_a:1, yet its record carries the plain
    // device name, and with it the index and hardware address of that device.
    EXPECT_EQ(a2->name, up_->name_a());
    EXPECT_EQ(a2->index, index_a);
    EXPECT_EQ(b->hardware_address, (std::vector<uint8_t>{2, 0, 0, 0, 0, 2}));
    EXPECT_EQ(a->index, index_a);
    EXPECT_EQ(b->index, index_b);
    EXPECT_EQ(a->name, up_->name_a());
    EXPECT_EQ(a->kind, 2);
    EXPECT_GT(a->send_speed, 0u);
    EXPECT_EQ(a->send_speed, a->receive_speed);
    EXPECT_EQ(find(without, "10.88.0.1"), nullptr);  // no carrier
    EXPECT_EQ(find(without, "127.0.0.1"), nullptr);

    ASSERT_EQ(with_loopback.size(), 4u);
    // Loopback comes last and is reported with index 0 and no hardware address, although the
    // kernel numbers real interfaces from 1.
    const interface_record& lo = with_loopback.back();
    EXPECT_EQ(lo.address, addr("127.0.0.1"));
    EXPECT_EQ(lo.netmask, addr("255.0.0.0"));
    EXPECT_EQ(lo.index, 0u);
    EXPECT_TRUE(lo.hardware_address.empty());

    // One interface with two addresses: two records of the same link.
    EXPECT_TRUE(interfaces_share_a_name(without));
    EXPECT_TRUE(interfaces_share_hardware_address(without));
}

TEST_F(InterfacesInNamespace, Ipv4ListAndLoopbackWhereverItStands) {
    // 127.0.0.1 also on a veth, after the real addresses of that link.
    ASSERT_TRUE(ns_->add_address(up_->name_b(), "127.0.0.1/32"));
    std::vector<uint32_t> with_loopback, without;
    ASSERT_TRUE(ns_->run([&] {
        with_loopback = enumerate_ipv4_interfaces(true);
        without = enumerate_ipv4_interfaces(false);
    }));
    // The order of the links is not relied on, so both sides are sorted. These are network-order
    // integers, so the sorted order need not be the dotted order; it only has to be the same on
    // both sides.
    std::vector<uint32_t> sorted = without;
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint32_t> expected = {ip("10.77.1.1"), ip("10.77.3.1"), ip("10.77.2.5")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    // Asking for loopback yields it once even with the address on a veth as well: three real
    // addresses plus one make four. Without it, the copy on the veth is left out too.
    EXPECT_EQ(std::count(with_loopback.begin(), with_loopback.end(), ip("127.0.0.1")), 1);
    EXPECT_EQ(with_loopback.size(), 4u);
}

TEST_F(InterfacesInNamespace, AdapterAddressesKeepsOnlyOwnAddresses) {
    std::vector<address_mask> kept;
    ASSERT_TRUE(ns_->run([&] { kept = adapter_addresses(parse_address_list("10.9.9.9/8,10.77.2.5/16,10.77.1.1,127.0.0.1")); }));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].first, addr("10.77.2.5"));
    EXPECT_EQ(kept[0].second, addr("255.255.0.0"));
    EXPECT_EQ(kept[1].first, addr("10.77.1.1"));
}

// With nothing but loopback to find and loopback not asked for, both calls give empty lists. The
// fixture is not used, so the root check is repeated here.
TEST(InterfacesEmptyNamespace, OnlyTheLoopbackRecord) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces";
    net_namespace ns("bare");
    ASSERT_TRUE(ns.ok());
    std::vector<interface_record> records;
    std::vector<uint32_t> v4;
    ASSERT_TRUE(ns.run([&] {
        records = enumerate_interfaces(false);
        v4 = enumerate_ipv4_interfaces(false);
    }));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(v4.empty());
}
