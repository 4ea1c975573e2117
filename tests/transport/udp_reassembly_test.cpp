/*
 * Feeds hand-built datagrams to a reassembly window and checks which messages come out. Byte
 * patterns are cut into groups of sixteen datagrams, fifteen of data and one of parity, and the
 * tests drop, repeat, reorder or damage some before passing them to reassemble(). Messages and
 * call counts collect in a recorder. Where a test sends several messages, one sequence counter
 * runs through them all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "udp_fixture.h"

using namespace udp_fixture;
using receive_details::reassembly;

namespace {

struct UdpReassembly : ::testing::Test {
    recorder dest;
    // The window keeps a pointer to dest, so dest is declared first and destroyed last.
    reassembly window{&dest};
    std::vector<std::string> diagnostics;
    void SetUp() override {
        window.set_diagnostic_hook([this](const char* t) { diagnostics.push_back(t); });
    }
    // lost holds positions in dg, not sequence numbers.
    void feed(const std::vector<datagram>& dg, const std::set<size_t>& lost = {}) {
        for (size_t i = 0; i < dg.size(); ++i)
            if (!lost.count(i)) window.reassemble(to_packet(dg[i]));
    }
    bool saw(const std::string& text) const {
        return std::find(diagnostics.begin(), diagnostics.end(), text) != diagnostics.end();
    }
};

}  // namespace

TEST_F(UdpReassembly, DeliversMessagesOfEverySizeInOrder) {
    // The sizes sit on the edges of the layout: a packet holds up to 1440 bytes and a group
    // fifteen packets, so 21600 bytes fill one group and 21601 need a second.
    const size_t sizes[] = {1, 15, 16, 1440, 21600, 21601, 100000, 700001};
    uint16_t seq = 0;
    std::vector<std::vector<uint8_t>> sent;
    for (size_t n : sizes) {
        sent.push_back(pattern(n, uint32_t(n)));
        feed(datagrams_of_bytes(sent.back(), 9, seq));
    }
    EXPECT_EQ(dest.messages, sent);
    EXPECT_TRUE(diagnostics.empty());
}

TEST_F(UdpReassembly, RebuildsOneLostPacketPerGroup) {
    // Three groups; lose packet 0 of the first (its first-group flag then
    // comes from the parity), a middle one of the second, the last of the third.
    auto bytes = pattern(60000, 11);
    uint16_t seq = 0;
    auto dg = datagrams_of_bytes(bytes, 9, seq);
    ASSERT_EQ(dg.size(), 48u);
    // Each group loses one datagram, as much as its parity can rebuild. Slot 14 is the third
    // group's last data packet; slot 15 would be the parity itself.
    feed(dg, {0, 16 + 7, 32 + 14});
    ASSERT_EQ(dest.messages.size(), 1u);
    EXPECT_EQ(dest.messages[0], bytes);
}

TEST_F(UdpReassembly, TwoLossesInAGroupDropTheMessageAndTheNextOneArrives) {
    auto a = pattern(30000, 12), b = pattern(5000, 13);
    uint16_t seq = 0;
    auto da = datagrams_of_bytes(a, 9, seq);
    auto db = datagrams_of_bytes(b, 9, seq);
    // 30000 bytes take two groups. Two gaps in the first are more than one parity can close, so
    // all of a is given up although its second group arrives complete.
    feed(da, {3, 4});
    feed(db);
    ASSERT_EQ(dest.messages.size(), 1u);
    EXPECT_EQ(dest.messages[0], b);
    EXPECT_TRUE(saw("Likely packet drop."));
}

TEST_F(UdpReassembly, LateParityAndDuplicatesChangeNothing) {
    auto a = pattern(3000, 14);
    uint16_t seq = 0;
    auto dg = datagrams_of_bytes(a, 9, seq);
    feed(std::vector<datagram>(dg.begin(), dg.begin() + 15));  // all data, no parity yet
    ASSERT_EQ(dest.messages.size(), 1u);
    feed({dg[15], dg[3], dg[3]});
    EXPECT_EQ(dest.messages.size(), 1u);
    EXPECT_EQ(dest.starts, 1);
}

TEST_F(UdpReassembly, MessageAcrossTheCounterWrapIsDeliveredInEitherOrder) {
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        recorder d;
        reassembly w(&d);
        w.set_base(0xFFE0);
        auto bytes = pattern(30000, 15);  // two groups: 0xFFF0 and 0x0000
        uint16_t seq = 0xFFF0;
        auto dg = datagrams_of_bytes(bytes, 9, seq);
        ASSERT_EQ(seq, 0x0010);
        std::vector<datagram> order(dg);
        // Puts the second group first, so the window sees 0x0000 before 0xFFF0 and must hold it
        // back until the earlier group is there.
        if (reversed) std::rotate(order.begin(), order.begin() + 16, order.end());
        for (auto& x : order) w.reassemble(to_packet(x));
        ASSERT_EQ(d.messages.size(), 1u);
        EXPECT_EQ(d.messages[0], bytes);
    }
}

TEST_F(UdpReassembly, WindowDropsShiftsAndResynchronises) {
    struct row {
        uint16_t sequence;
        uint16_t base_after;
        const char* diagnostic;
    };
    // A datagram 9000 ahead lies 562 groups on; moving the base by 51 groups leaves it 511 ahead.
    // One 20000 ahead or 200 behind pulls the base to its own group instead: 0x1000 - 200 is
    // 0x0F38, which gives 0x0F30.
    const row rows[] = {
        {uint16_t(0x1000 - 100), 0x1000, nullptr},               // just behind: dropped
        {uint16_t(0x1000 - 200), (0x1000 - 200) & 0xFFF0, "Resync with signal."},
        {uint16_t(0x1000 + 9000), uint16_t(0x1000 + 51 * 16), "Forward shift signal."},
        {uint16_t(0x1000 + 20000), (0x1000 + 20000) & 0xFFF0, "Resync with signal."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sequence);
        recorder d;
        reassembly w(&d);
        std::vector<std::string> diag;
        w.set_diagnostic_hook([&](const char* t) { diag.push_back(t); });
        w.set_base(0x1000);
        datagram dg(wire::header_size + 10, 0);
        header_t{r.sequence, 0, 9}.store(dg.data());
        w.reassemble(to_packet(dg));
        EXPECT_EQ(w.base(), r.base_after);
        if (r.diagnostic) {
            ASSERT_EQ(diag.size(), 1u);
            EXPECT_EQ(diag[0], r.diagnostic);
        } else {
            EXPECT_TRUE(diag.empty());
        }
    }
}

TEST_F(UdpReassembly, HostileParityAndLengthsNeverDeliverDamagedData) {
    auto bytes = pattern(3000, 16);  // one group, P = 200
    uint16_t seq0 = 0;
    const auto good = datagrams_of_bytes(bytes, 9, seq0);
    struct row {
        const char* name;
        std::function<void(std::vector<datagram>&)> damage;
    };
    // The last four parity bytes hold the size. The fourteen packets present carry 14 * 200 = 2800
    // bytes, so a size of 3001 would leave 201 for a packet of at most 200.
    const row rows[] = {
        {"size leaves more than 1440 for the lost packet",
         [](auto& dg) { wire::store_u32(dg[15].data() + dg[15].size() - 4, 100000); }},
        {"size below the present bytes", [](auto& dg) { wire::store_u32(dg[15].data() + dg[15].size() - 4, 10); }},
        {"size larger than the packet size", [](auto& dg) { wire::store_u32(dg[15].data() + dg[15].size() - 4, 3001); }},
        {"parity shorter than its fixed fields", [](auto& dg) { dg[15].resize(wire::header_size + 10); }},
        {"parity shorter than the packets", [](auto& dg) {
             dg[15].erase(dg[15].begin() + 30, dg[15].begin() + 130);
         }},
        {"headers do not rebuild a data slot", [](auto& dg) { dg[15][7] ^= 0x0F; }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto dg = good;
        r.damage(dg);
        recorder d;
        reassembly w(&d);
        // Slot 5 is withheld in each row, so the message can complete only through the damaged
        // parity.
        for (size_t i = 0; i < dg.size(); ++i)
            if (i != 5) w.reassemble(to_packet(dg[i]));
        EXPECT_TRUE(d.messages.empty());
        EXPECT_EQ(d.starts, 0);
    }
}

TEST_F(UdpReassembly, OversizedDataPayloadIsDropped) {
    datagram big(wire::max_datagram, 0xAB);
    header_t{0, 3, 9}.store(big.data());  // 1451 payload bytes claim a whole message
    window.reassemble(to_packet(big));
    EXPECT_EQ(dest.starts, 0);
}

TEST_F(UdpReassembly, DestinationThatTakesOneByteAtATimeGetsEverything) {
    dest.max_chunk = 1;
    auto bytes = pattern(4000, 17);
    uint16_t seq = 0;
    feed(datagrams_of_bytes(bytes, 9, seq));
    ASSERT_EQ(dest.messages.size(), 1u);
    EXPECT_EQ(dest.messages[0], bytes);
}

TEST_F(UdpReassembly, RefusedMessageGetsNoWritesAndTheNextStartsFresh) {
    // One window handles both messages, so a refusal of a must leave nothing behind that keeps b
    // from arriving.
    dest.accept = false;
    auto a = pattern(100, 18), b = pattern(200, 19);
    uint16_t seq = 0;
    feed(datagrams_of_bytes(a, 9, seq));
    EXPECT_EQ(dest.writes, 0);
    EXPECT_EQ(dest.ends, 0);
    dest.accept = true;
    feed(datagrams_of_bytes(b, 9, seq));
    ASSERT_EQ(dest.messages.size(), 1u);
    EXPECT_EQ(dest.messages[0], b);
}
