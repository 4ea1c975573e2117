/*
 * Checks how blocks handed out by a source function are cut into chained packets and scatter
 * entries, and how the headers are then filled in. A packet holds up to 16378 data bytes after a
 * 6-byte header, 16384 in all, and a data entry covers at most 2048 bytes. Each message becomes
 * one chain linked by next, and the helpers walk that chain to compare entry lengths and bytes
 * with the input.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "transport/mtcp/packetize.h"

using namespace VYN_tcp;
using send_details::packetize;
using send_details::send_message_t;
using VYN_multicast::handoff::block;

namespace {

// Lists the data entry lengths of each packet in the chain. Counting starts at 1 because entry 0
// is the header.
std::vector<std::vector<size_t>> entry_lengths(const send_message_t& first) {
    std::vector<std::vector<size_t>> out;
    for (const send_message_t* p = &first; p; p = p->next) {
        std::vector<size_t> e;
        for (int i = 1; i < p->entry_count; ++i) e.push_back(p->entries[i].iov_len);
        out.push_back(e);
    }
    return out;
}

// Puts the data back together in sending order, so a lost, repeated or swapped piece shows as a
// difference from the source. It also checks that entry 0 of each packet points at that packet's
// own header.
std::vector<uint8_t> joined_data(const send_message_t& first) {
    std::vector<uint8_t> out;
    for (const send_message_t* p = &first; p; p = p->next) {
        EXPECT_EQ(p->entries[0].iov_base, p->header);
        for (int i = 1; i < p->entry_count; ++i) {
            auto* d = static_cast<const uint8_t*>(p->entries[i].iov_base);
            out.insert(out.end(), d, d + p->entries[i].iov_len);
        }
    }
    return out;
}

}  // namespace

TEST(MtcpPacketize, CutsBlocksIntoPacketsAndEntries) {
    std::vector<uint8_t> mem(60000);
    std::iota(mem.begin(), mem.end(), 0);
    struct row {
        const char* name;
        std::vector<size_t> blocks;
        std::vector<std::vector<size_t>> entries;  // data entries per packet
    };
    std::vector<size_t> full(8, 2048);
    // Seven full entries cover 14336 bytes, which leaves 2042 for the last.
    full.back() = 16378 - 7 * 2048;
    // In the last row the first block makes seven entries of 2048 and one of 1942. The next block
    // gives 100 bytes to fill the packet to 16378, and its other 200 open a second one.
    const row rows[] = {
        {"exactly one packet", {16378}, {full}},
        {"one byte more", {16379}, {full, {1}}},
        {"short block then a long one", {12, 5000}, {{12, 2048, 2048, 904}}},
        {"block starting with 100 bytes of room", {16278, 300},
         {{2048, 2048, 2048, 2048, 2048, 2048, 2048, 1942, 100}, {200}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<block> blocks;
        size_t off = 0;
        for (size_t n : r.blocks) blocks.push_back({mem.data() + off, n}), off += n;
        packetize pk;
        // The source is asked for block b of message m. An empty block ends the message, and an
        // empty first block ends the whole run.
        auto& list = pk([&](size_t m, size_t b) { return m == 0 && b < blocks.size() ? blocks[b] : block{}; });
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(entry_lengths(*list[0]), r.entries);
        EXPECT_EQ(list[0]->packet_count, r.entries.size());
        EXPECT_EQ(joined_data(*list[0]), std::vector<uint8_t>(mem.begin(), mem.begin() + off));
        uint64_t total = 0;
        // Each packet's total includes its 6 header bytes, so they come off before the sum is
        // compared with the input.
        for (auto* p = list[0].get(); p; p = p->next) total += p->total - 6;
        EXPECT_EQ(total, off);
    }
}

TEST(MtcpPacketize, ManyTinyBlocksCloseAPacketBeforeItsEntriesRunOut) {
    std::vector<uint8_t> mem(4000);
    std::mt19937 rng(1);
    for (auto& b : mem) b = uint8_t(rng());
    std::vector<block> blocks;
    // A thousand blocks of 4 bytes make 4000 bytes, far below one packet's data limit, so it is
    // the entry limit that forces the cuts.
    for (size_t off = 0; off < mem.size(); off += 4) blocks.push_back({mem.data() + off, 4});
    packetize pk;
    auto& list = pk([&](size_t m, size_t b) { return m == 0 && b < blocks.size() ? blocks[b] : block{}; });
    ASSERT_EQ(list.size(), 1u);
    for (auto* p = list[0].get(); p; p = p->next) EXPECT_LE(p->entry_count, send_message_t::max_entries);
    EXPECT_EQ(joined_data(*list[0]), mem);
}

TEST(MtcpPacketize, ZeroLengthBlocksEndMessagesAndFraming) {
    uint8_t a[10] = {}, b[20] = {};
    packetize pk;
    auto& list = pk([&](size_t m, size_t bl) -> block {
        // The zero-length block has a valid pointer but still ends the message. The 20 bytes
        // offered after it must not be taken: the total is 10 + 6 = 16.
        if (m == 0) return bl == 0 ? block{a, 10} : bl == 1 ? block{b, 0} : block{b, 20};
        if (m == 1) return bl == 0 ? block{b, 20} : block{};
        // A third message that starts with a zero-length block yields no packet, which leaves two
        // in the list.
        return {a, 0};
    });
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->total, 16u);
    EXPECT_EQ(list[1]->total, 26u);
}

TEST(MtcpPacketize, HeadersCarryFlagsAndWrappingSequence) {
    std::vector<uint8_t> mem(40000);
    packetize pk;
    auto& list = pk([&](size_t m, size_t b) { return m == 0 && b == 0 ? block{mem.data(), mem.size()} : block{}; });
    ASSERT_EQ(list[0]->packet_count, 3u);
    // Starts at the top of the 16-bit range, so the three packets get 65535, 0 and 1.
    uint16_t seq = 65535;
    std::vector<tcp_details::instance::message_header_t> h;
    for (auto* p = list[0].get(); p; p = p->next) {
        send_details::fill_header(*p, p == list[0].get(), seq++);
        h.push_back(tcp_details::instance::message_header_t::load(p->header));
    }
    EXPECT_EQ(h[0].sequence, 65535);
    EXPECT_EQ(h[1].sequence, 0);
    // The first packet carries flag 1, the last flag 2, and one in between neither.
    EXPECT_EQ(h[0].flags, 1);
    EXPECT_EQ(h[1].flags, 0);
    EXPECT_EQ(h[2].flags, 2);
    EXPECT_EQ(h[0].size, 16384);
    // Two full packets take 32756 bytes; the remaining 7244 plus the header make 7250.
    EXPECT_EQ(h[2].size, 40000 - 2 * 16378 + 6);
}

TEST(MtcpPacketize, EmptySourceFunctionThrows) {
    packetize pk;
    EXPECT_THROW(pk(packetize::block_source_t{}), std::bad_function_call);
}
