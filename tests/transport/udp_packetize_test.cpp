/*
 * Checks how packetize cuts messages, given as lists of memory blocks, into groups of 15 data
 * packets and one parity packet. Packets hold pieces that point at memory, so the tests flatten
 * them before comparing bytes. The parity is recomputed from the data packets for each group,
 * whether packetize calculated it or took it from an earlier message. The remaining cases cover
 * group sizes, the piece limit and the blocks that end a message or the whole send.
 */
#include <gtest/gtest.h>

#include "udp_fixture.h"

using namespace udp_fixture;

namespace {

// The block list is copied into the source, but the memory it points to is not, so the buffers
// must outlive the packetized messages. A null block ends the message, and another as the first
// block of message 1 ends the send.
handoff::block_source one_message(const std::vector<handoff::block>& blocks) {
    return [blocks](size_t m, size_t b) -> handoff::block {
        return m == 0 && b < blocks.size() ? blocks[b] : handoff::block{nullptr, 0};
    };
}

std::vector<uint8_t> flatten(const send_details::packet_t& p) {
    std::vector<uint8_t> out;
    for (uint32_t k = 0; k < p.piece_count; ++k) out.insert(out.end(), p.pieces[k].data, p.pieces[k].data + p.pieces[k].length);
    return out;
}

// The parity body of a group must be the XOR of its padded data payloads.
void expect_parity_matches(const send_message_t& msg) {
    for (auto* g = msg.first; g; g = g->next) {
        // Packet 0 is the longest in its group and sets the parity length. Shorter packets count
        // as padded with zeros, which leave an XOR unchanged, so the loop below simply stops at
        // their end.
        const uint64_t p = g->packets[0].payload_length;
        std::vector<uint8_t> x(p, 0);
        uint64_t sum = 0;
        for (int i = 0; i < 15; ++i) {
            auto d = flatten(g->packets[i]);
            ASSERT_EQ(d.size(), g->packets[i].payload_length);
            for (size_t k = 0; k < d.size(); ++k) x[k] ^= d[k];
            sum += d.size();
        }
        EXPECT_EQ(flatten(g->packets[15]), x);
        EXPECT_EQ(g->data_size, sum);
    }
}

}  // namespace

TEST(UdpPacketize, SplitsMessagesIntoGroupsAndPackets) {
    struct row {
        size_t total;
        std::vector<uint64_t> group_sizes;
        std::vector<uint64_t> first_group_lengths;  // packets 0..14 of group 0
        std::vector<uint64_t> last_group_lengths;
    };
    // 16 bytes over 15 packets round up to 2 each, giving 8 packets of 2 and 7 empty ones. 21600
    // is 15 times 1440 and fills one group. 21601 needs two groups, of 10801 and 10800: the first
    // rounds up to 721 per packet, and after 14 of those 707 bytes remain.
    const std::vector<uint64_t> p1440(15, 1440), p720(15, 720);
    std::vector<uint64_t> t16(15, 0), t1(15, 0), t21601(14, 721);
    for (int i = 0; i < 8; ++i) t16[i] = 2;
    t1[0] = 1;
    t21601.push_back(707);
    const row rows[] = {
        {1, {1}, t1, t1},
        {16, {16}, t16, t16},
        {21600, {21600}, p1440, p1440},
        {21601, {10801, 10800}, t21601, p720},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.total);
        auto bytes = pattern(r.total, 1);
        packetize pk;
        auto& list = pk(one_message({{bytes.data(), bytes.size()}}));
        ASSERT_EQ(list.size(), 1u);
        const auto& m = *list[0];
        EXPECT_EQ(m.total, r.total);
        ASSERT_EQ(m.group_count, r.group_sizes.size());
        uint64_t wire = r.total;
        size_t g = 0;
        for (auto* grp = m.first; grp; grp = grp->next, ++g) {
            EXPECT_EQ(grp->data_size, r.group_sizes[g]);
            // The wire payload is the data plus one parity body per group: for 21601 bytes that is
            // 21601 + 721 + 720 = 23042.
            wire += grp->packets[15].payload_length;
            const auto& lengths = g == 0 ? r.first_group_lengths : r.last_group_lengths;
            for (int i = 0; i < 15; ++i) EXPECT_EQ(grp->packets[i].payload_length, lengths[i]) << "packet " << i;
        }
        EXPECT_EQ(g, r.group_sizes.size());
        EXPECT_EQ(m.wire_payload, wire);
        expect_parity_matches(m);
    }
}

TEST(UdpPacketize, ParityDatagramOfAFullGroupIsTheLargestDatagram) {
    auto bytes = pattern(21600, 2);
    uint16_t seq = 0;
    auto dg = datagrams_of_bytes(bytes, 7, seq);
    ASSERT_EQ(dg.size(), 16u);
    EXPECT_EQ(dg[15].size(), wire::max_datagram);
    // Each datagram, parity included, uses up one sequence number: 0 to 15 here, with 16 next.
    EXPECT_EQ(seq, 16);
}

TEST(UdpPacketize, ManySmallBlocksNeverOverflowThePieceArray) {
    // 3000 blocks of 1 to 5 bytes: a packet would need hundreds of pieces.
    auto bytes = pattern(9000, 3);
    std::vector<handoff::block> blocks;
    for (size_t off = 0, k = 0; off < bytes.size(); ++k) {
        // The sizes cycle through 1 to 5, on average 3. The 9000 bytes form one group of 600 per
        // packet, so about 200 blocks fall into each packet.
        const size_t n = std::min<size_t>(1 + k % 5, bytes.size() - off);
        blocks.push_back({bytes.data() + off, n});
        off += n;
    }
    packetize pk;
    auto& list = pk(one_message(blocks));
    ASSERT_EQ(list.size(), 1u);
    std::vector<uint8_t> joined;
    for (auto* g = list[0]->first; g; g = g->next)
        for (int i = 0; i < 15; ++i) {
            EXPECT_LE(g->packets[i].piece_count, send_details::packet_t::max_pieces);
            auto d = flatten(g->packets[i]);
            joined.insert(joined.end(), d.begin(), d.end());
        }
    // Keeping to the piece limit must not lose or reorder bytes, so the joined packets have to
    // equal the input.
    EXPECT_EQ(joined, bytes);
    expect_parity_matches(*list[0]);
}

TEST(UdpPacketize, MessagesSharingMemoryReuseTheBaseParity) {
    const size_t total = 50000;  // three groups
    auto shared = pattern(total, 4);
    auto head_a = pattern(12, 5), head_b = pattern(12, 6), odd = pattern(777, 7);
    std::vector<std::vector<handoff::block>> msgs = {
        {{head_a.data(), 12}, {shared.data() + 12, total - 12}},
        {{head_b.data(), 12}, {shared.data() + 12, total - 12}},  // own head
        {{head_a.data(), 12}, {shared.data() + 12, total - 12}},  // same memory as the base
        {{odd.data(), odd.size()}},                                // different size: new base
        {{odd.data(), odd.size()}},
    };
    packetize pk;
    auto& list = pk([&](size_t m, size_t b) -> handoff::block {
        return m < msgs.size() && b < msgs[m].size() ? msgs[m][b] : handoff::block{nullptr, 0};
    });
    ASSERT_EQ(list.size(), 5u);
    for (auto& m : list) expect_parity_matches(*m);
    const auto* base = list[0]->first;
    // Own 12 bytes, then the base's parity from byte 12 on; later groups reuse.
    const auto* g = list[1]->first;
    // The second message differs from the base only in the memory of its first 12 bytes. Parity is
    // computed column by column, so only columns 0 to 11 of group 0 need new values, and the rest
    // points into the base's parity.
    ASSERT_EQ(g->packets[15].piece_count, 2u);
    EXPECT_EQ(g->packets[15].pieces[0].length, 12u);
    EXPECT_EQ(g->packets[15].pieces[1].data, base->parity + 12);
    // The later groups lie wholly in shared memory, so their parity is the base's from its first
    // byte.
    EXPECT_EQ(g->next->packets[15].pieces[0].data, base->next->parity);
    EXPECT_EQ(list[1]->base, list[0]);
    for (const send_details::group_t *a = list[2]->first, *b = base; a; a = a->next, b = b->next) {
        // Even the head is the same memory as in the base, so one piece covers the whole parity,
        // in group 0 as well.
        ASSERT_EQ(a->packets[15].piece_count, 1u);
        EXPECT_EQ(a->packets[15].pieces[0].data, b->parity);
    }
    // At 777 bytes against 50000 the groups do not line up with the old base, so this message
    // starts a new one, which the next message then uses.
    EXPECT_EQ(list[3]->base, nullptr);
    EXPECT_EQ(list[4]->base, list[3]);
}

TEST(UdpPacketize, NullFirstBlockGivesAnEmptySend) {
    packetize pk;
    // A null block at message 0, block 0 means there is no message at all, not a message of length
    // 0.
    auto& list = pk([](size_t, size_t) { return handoff::block{nullptr, 0}; });
    EXPECT_TRUE(list.empty());
}

TEST(UdpPacketize, ZeroLengthBlockEndsTheMessage) {
    auto a = pattern(100, 8), b = pattern(50, 9);
    packetize pk;
    // A length of 0 ends the message even though its pointer is not null. The 50 bytes behind it
    // are not reached, so the total is 100 and not 150.
    auto& list = pk(one_message({{a.data(), a.size()}, {b.data(), 0}, {b.data(), b.size()}}));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->total, 100u);
}
