// Batched and segmented writes must put exactly the writer's datagrams on the
// wire, in order, whatever the socket accepts.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "tests/support/netns.h"
#include "transport/udp/datagram_batch.h"
#include "udp_fixture.h"

using namespace udp_fixture;
using send_details::datagram_batch;
using send_details::group_datagrams;

namespace {

struct loopback_pair {
    asio::io_context io;
    asio::ip::udp::socket rx{io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0)};
    asio::ip::udp::socket tx{io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0)};
    loopback_pair() {
        rx.set_option(asio::socket_base::receive_buffer_size(4 << 20));
    }
    // The next datagram, or an empty one after `wait_ms` of silence.
    datagram next(int wait_ms = 1000) {
        pollfd p{rx.native_handle(), POLLIN, 0};
        if (poll(&p, 1, wait_ms) != 1) return {};
        datagram d(2000);
        d.resize(rx.receive(asio::buffer(d)));
        return d;
    }
};

}  // namespace

TEST(UdpDatagramBatch, EveryWayOfWritingLeavesAsTheWritersDatagrams) {
    struct row {
        const char* name;
        bool parity, segmented, connected, refuse_segments;
    };
    const row rows[] = {
        {"plain with parity", true, false, true, false},
        {"segmented, no parity", false, true, true, false},
        {"segmented, unconnected", false, true, false, false},
        {"segmented with parity between runs", true, true, true, false},
        // Without checksums the kernel takes no segmented write: the rest of
        // the batch must still go out, datagram by datagram.
        {"segments refused", false, true, true, true},
    };
    // 1 and 16 bytes end in runs of empty packets; 21601 has a shorter last
    // packet in its first group; 100000 fills more than one batch of groups.
    const size_t sizes[] = {1, 16, 21601, 100000};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        loopback_pair link;
        const asio::ip::udp::endpoint to = link.rx.local_endpoint();
        if (r.connected) link.tx.connect(to);
        if (r.refuse_segments) {
            int one = 1;
            ASSERT_EQ(setsockopt(link.tx.native_handle(), SOL_SOCKET, SO_NO_CHECK, &one, sizeof one), 0);
        }
        bool segmenting = true;
        uint16_t seq = 0x7FF0;
        for (size_t size : sizes) {
            SCOPED_TRACE(size);
            packetize pk;
            auto bytes = pattern(size, uint32_t(size));
            auto& list = pk([&](size_t m, size_t b) {
                return m == 0 && b == 0 ? handoff::block{bytes.data(), size} : handoff::block{nullptr, 0};
            });
            const send_message_t& msg = *list.at(0);
            uint16_t expected_seq = seq;
            const auto expected = datagrams_of(msg, 77, expected_seq, r.parity);

            datagram_batch batch;
            group_datagrams groups[datagram_batch::max_groups];
            for (const auto* g = msg.first; g; g = g->next) {
                if (batch.groups() == datagram_batch::max_groups)
                    batch.send(link.tx.native_handle(), r.connected ? nullptr : &to, segmenting);
                group_datagrams& d = groups[batch.groups()];
                send_details::build_group(*g, g == msg.first, g->next == nullptr, 77, seq, r.parity, d);
                ASSERT_TRUE(batch.add(d, r.segmented && segmenting));
            }
            batch.send(link.tx.native_handle(), r.connected ? nullptr : &to, segmenting);
            EXPECT_EQ(seq, expected_seq);
            for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(link.next(), expected[i]) << "datagram " << i;
        }
        EXPECT_EQ(segmenting, !r.refuse_segments);
        EXPECT_TRUE(link.next(50).empty()) << "more datagrams than the writer made";
    }
}

// A datagram the stack refuses in the middle of a batch is dropped alone:
// it is not sent again and its neighbours still leave.
TEST(UdpDatagramBatch, ADatagramRefusedInTheMiddleIsDroppedAlone) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for a network namespace";
    vyn::test::net_namespace ns("udpb");
    ASSERT_TRUE(ns.ok());
    std::unique_ptr<loopback_pair> link;
    ns.run([&] { link = std::make_unique<loopback_pair>(); });
    ASSERT_TRUE(link);
    const auto to = link->rx.local_endpoint();
    link->tx.connect(to);
    // Every other datagram that reaches the filter is refused, starting with
    // the first: a refused one sent again would be let through.
    const std::string port = std::to_string(to.port());
    ASSERT_TRUE(ns.exec("nft add table ip vyn_batch"));
    ASSERT_TRUE(ns.exec("nft 'add chain ip vyn_batch output { type filter hook output priority 0; }'"));
    ASSERT_TRUE(ns.exec("nft 'add rule ip vyn_batch output udp dport " + port + " numgen inc mod 2 == 0 drop'"));

    packetize pk;
    auto bytes = pattern(100000, 5);  // 5 groups with parity: 64 datagrams, then 16
    auto& list = pk([&](size_t m, size_t b) {
        return m == 0 && b == 0 ? handoff::block{bytes.data(), bytes.size()} : handoff::block{nullptr, 0};
    });
    const send_message_t& msg = *list.at(0);
    uint16_t seq = 0, expected_seq = 0;
    const auto all = datagrams_of(msg, 77, expected_seq, true);
    datagram_batch batch;
    group_datagrams groups[datagram_batch::max_groups];
    bool segmenting = true;
    for (const auto* g = msg.first; g; g = g->next) {
        if (batch.groups() == datagram_batch::max_groups) batch.send(link->tx.native_handle(), nullptr, segmenting);
        group_datagrams& d = groups[batch.groups()];
        send_details::build_group(*g, g == msg.first, g->next == nullptr, 77, seq, true, d);
        batch.add(d, false);
    }
    batch.send(link->tx.native_handle(), nullptr, segmenting);
    for (size_t i = 1; i < all.size(); i += 2) ASSERT_EQ(link->next(), all[i]) << "datagram " << i;
    EXPECT_TRUE(link->next(50).empty()) << "a refused datagram was sent again";
    link.reset();
}
