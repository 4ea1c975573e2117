/*
 * Runs real senders and receivers against each other, over loopback or between two network
 * namespaces joined by virtual links, and checks what reaches the destination. Message bytes are
 * packetized, sent through a socket, decoded by the receiver and handed to a checking destination
 * that counts deliveries and damage. Some tests replace one side with plain sockets to send
 * malformed datagrams or to answer the sender's probes themselves. The namespace tests need root
 * and are skipped without it; in them the links must be up before any socket is made, and each
 * socket is made inside the namespace it belongs to.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <map>
#include <set>

#include "e2e_fixture.h"
#include "tests/support/netns.h"
#include "transport/udp/receive.h"
#include "transport/udp/send.h"
#include "transport/scramble/packet_scrambler.h"
#include "transport/udp/datagram_writer.h"

using namespace VYN_multicast;
using udp_send = VYN_multicast::send;
using udp_receive = VYN_multicast::receive;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t stream_id = 0x5EED1234;

// Packetizes one message made of a single block. The callback is asked for block b of message m,
// and a null block says there is no more. The block only points into bytes, so the caller has to
// keep that buffer alive until the send is complete.
std::shared_ptr<const udp_send::send_message_t> packetized(udp_send::packetize& pk, const std::vector<uint8_t>& bytes) {
    auto& list = pk([&](size_t m, size_t b) {
        return m == 0 && b == 0 ? handoff::block{bytes.data(), bytes.size()} : handoff::block{nullptr, 0};
    });
    return list.at(0);
}

// Sends the messages in order, keeping at most `window` undelivered.
void send_all(udp_send& sender, e2e::checking_destination& dest, const std::vector<size_t>& sizes, size_t window) {
    udp_send::packetize pk;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Message i waits until i - window + 1 messages have been delivered: with a window of 2,
        // message 2 goes out only after message 0 has arrived. A failed ASSERT returns from this
        // helper but not from the calling test, whose own wait then reports the missing messages.
        if (i >= window) ASSERT_TRUE(dest.wait_for(i - window + 1, 10s)) << "stalled before message " << i;
        auto bytes = std::make_shared<std::vector<uint8_t>>(e2e::make_message(uint32_t(i), sizes[i]));
        // The completion does nothing but own a reference to the buffer, which keeps the bytes
        // alive for as long as the sender holds the callback.
        sender(packetized(pk, *bytes), {0, 0}, [bytes](bool) {});
    }
}

struct two_hosts {
    // The namespaces are declared before the link, so the link is taken down while both still
    // exist. Tests in turn declare the hosts before their sender and receiver, for the same
    // reason.
    vyn::test::net_namespace tx{"udps"}, rx{"udpr"};
    std::unique_ptr<vyn::test::veth_pair> link;
    // Reports failure instead of asserting, since a gtest ASSERT cannot be used in a function that
    // returns a value. It returns only once both ends of the link are up, so datagrams sent right
    // afterwards are not lost to an interface that is still starting.
    bool make() {
        if (!tx.ok() || !rx.ok()) return false;
        link = std::make_unique<vyn::test::veth_pair>(vyn::test::veth_end{&tx, "10.77.1.1/24"},
                                                      vyn::test::veth_end{&rx, "10.77.1.2/24"});
        return link->ok() && e2e::wait_links_up(tx, {link->name_a()}) && e2e::wait_links_up(rx, {link->name_b()});
    }
};

// Sets no port. Tests read the bound one from local_port() once the receiver exists, which is why
// the receiver is always made before its sender.
config_t receiver_config() {
    config_t c;
    c.address = asio::ip::address_v4::any();
    c.stream_id = stream_id;
    return c;
}

}  // namespace

TEST(UdpTransport, LoopbackSendsWithoutParityAndDelivers) {
    auto sizes = e2e::message_sizes(60, 1, 300000);
    e2e::checking_destination dest(sizes, true);
    config_t rc;
    rc.address = asio::ip::address_v4::any();
    rc.stream_id = stream_id;
    udp_receive receiver(rc, &dest);
    ASSERT_FALSE(receiver.failed());
    config_t sc;
    sc.address = asio::ip::address_v4::loopback();
    sc.port = receiver.local_port();
    sc.stream_id = stream_id;
    udp_send sender(sc);
    ASSERT_FALSE(sender.failed());
    // A loopback destination turns parity off, unlike the links between namespaces, where the
    // other tests expect it to be on.
    EXPECT_FALSE(sender.parity());
    send_all(sender, dest, sizes, 2);
    ASSERT_TRUE(dest.wait_for(sizes.size(), 10s));
    EXPECT_EQ(dest.damaged(), 0u);
}

TEST(UdpTransport, CopyingSendReadsTheSourceAndCompletesOnce) {
    struct source : handoff::buffer_source {
        std::vector<uint8_t> bytes;
        size_t at = 0;
        int dones = 0;
        size_t size() override { return bytes.size(); }
        size_t read(uint8_t* dst, size_t max) override {
            // The short reads make the sender call read() repeatedly: 100000 bytes need at least
            // 129 calls, 128 of 777 bytes and one of 544. A sender that took the first read for
            // the whole message would fail here.
            const size_t n = std::min<size_t>({max, bytes.size() - at, 777});  // a few bytes at a time
            std::memcpy(dst, bytes.data() + at, n);
            at += n;
            return n;
        }
        void done() override { ++dones; }
    };
    std::vector<size_t> sizes = {100000, 1};
    e2e::checking_destination dest(sizes, true);
    udp_receive receiver(receiver_config(), &dest);
    config_t sc;
    sc.address = asio::ip::address_v4::loopback();
    sc.port = receiver.local_port();
    sc.stream_id = stream_id;
    udp_send sender(sc);
    std::atomic<int> completions{0}, ok{0};
    for (size_t i = 0; i < sizes.size(); ++i) {
        // The source lives only for this iteration, so the sender must be finished with it when
        // the call returns. The check that done() has run exactly once by then holds it to that.
        source src;
        src.bytes = e2e::make_message(uint32_t(i), sizes[i]);
        EXPECT_TRUE(sender(src, {0, 0}, [&](bool good) {
            ++completions;
            ok += good;
        }));
        EXPECT_EQ(src.dones, 1);
    }
    ASSERT_TRUE(dest.wait_for(sizes.size(), 5s));
    EXPECT_EQ(dest.damaged(), 0u);
    // Delivery does not imply that the completion has already run, so this polls for up to two
    // seconds (200 * 10 ms). The callbacks write to locals of this test, another reason to see
    // both of them before leaving.
    for (int i = 0; i < 200 && completions.load() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(completions.load(), 2);
    EXPECT_EQ(ok.load(), 2);
}

TEST(UdpTransport, ThousandsOfMessagesArriveExactAndInOrderBetweenNamespaces) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    two_hosts hosts;
    ASSERT_TRUE(hosts.make());
    auto sizes = e2e::message_sizes(2000, 2);
    e2e::checking_destination dest(sizes, true);
    std::unique_ptr<udp_receive> receiver;
    std::unique_ptr<udp_send> sender;
    std::atomic<int> overruns{0};
    // A socket stays in the namespace it was created in, so only the construction has to happen
    // inside run(); the receiver can be used from outside afterwards.
    hosts.rx.run([&] {
        receiver = std::make_unique<udp_receive>(receiver_config(), &dest, [&](const char* text) {
            if (std::string(text) == "Receiving messages to fast.") ++overruns;
        });
    });
    ASSERT_FALSE(receiver->failed());
    hosts.tx.run([&] {
        config_t c;
        c.address = asio::ip::make_address("10.77.1.2");
        c.port = receiver->local_port();
        c.stream_id = stream_id;
        sender = std::make_unique<udp_send>(c);
    });
    ASSERT_FALSE(sender->failed());
    EXPECT_TRUE(sender->parity());
    // UDP has no retransmission and this sender does not pace: one message at
    // a time keeps a slow (instrumented, busy) receiver within its buffers.
    send_all(*sender, dest, sizes, 1);
    EXPECT_EQ(overruns.load(), 0);
    ASSERT_TRUE(dest.wait_for(sizes.size(), 20s)) << dest.count() << " of " << sizes.size();
    EXPECT_EQ(dest.damaged(), 0u);
    // The receiver answered the probes, so its address became the destination.
    auto peers = sender->destination_peers();
    // No peers were configured, so the one destination can only have come from the receiver's
    // answer.
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].address(), asio::ip::make_address("10.77.1.2"));
    sender.reset();
    // overruns is declared after receiver and would be destroyed before it, while the diagnostic
    // hook still refers to it. Resetting the receiver here ends it first.
    receiver.reset();
}

TEST(UdpTransport, RandomLossIsRepairedWheneverEachGroupLostAtMostOneDatagram) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    two_hosts hosts;
    ASSERT_TRUE(hosts.make());
    const size_t count = 600;
    std::vector<size_t> sizes;
    // Sizes run from 8 to at most 60007 bytes, so a message takes one to three groups. 600
    // messages therefore use at most 600 * 3 * 16 = 28800 sequence numbers, well inside one turn
    // of the counter.
    for (size_t i = 0; i < count; ++i) sizes.push_back(8 + (i * 7919) % 60000);
    e2e::checking_destination dest(sizes, false);
    std::unique_ptr<udp_receive> receiver;
    std::unique_ptr<udp_send> sender;
    e2e::udp_capture capture;
    hosts.rx.run([&] { receiver = std::make_unique<udp_receive>(receiver_config(), &dest); });
    ASSERT_FALSE(receiver->failed());
    const uint16_t port = receiver->local_port();
    bool captured = false;
    // The capture listens on the receiver's end of the link, behind the point where datagrams are
    // dropped, so it records just those that got through. It is opened before the sender exists in
    // order to miss none.
    hosts.rx.run([&] { captured = capture.open(hosts.link->name_b(), port); });
    ASSERT_TRUE(captured);
    // The rule sits on the sender's output and matches the receiver's port, so it hits probes as
    // well as data, but not the receiver's answers.
    ASSERT_TRUE(hosts.tx.add_random_loss("output", 4, "udp dport " + std::to_string(port)));
    hosts.tx.run([&] {
        config_t c;
        c.address = asio::ip::make_address("10.77.1.2");
        c.port = port;
        c.stream_id = stream_id;
        sender = std::make_unique<udp_send>(c);
    });
    ASSERT_FALSE(sender->failed());
    ASSERT_TRUE(sender->parity());
    udp_send::packetize pk;
    for (size_t i = 0; i < count; ++i) {
        auto bytes = std::make_shared<std::vector<uint8_t>>(e2e::make_message(uint32_t(i), sizes[i]));
        sender->operator()(packetized(pk, *bytes), {0, 0}, [bytes](bool) {});
        // A short pause takes the place of send_all here: with random loss some messages never
        // arrive, and waiting for a delivery count would stall.
        std::this_thread::sleep_for(1ms);
    }
    // Gives the last datagrams time to cross the link and be decoded. The capture is stopped only
    // after the sender is gone, so its list is final when it is read.
    std::this_thread::sleep_for(300ms);
    sender.reset();
    capture.stop();

    // Which datagrams arrived, by sequence number (the run stays below one
    // turn of the 16-bit counter).
    std::set<uint16_t> seen;
    for (auto& h : capture.heads()) {
        const header_t hd = header_t::load(h.data());
        // Kinds below 4 are the datagrams of message groups, parity included; control probes share
        // the port and must not count as sequence numbers seen.
        if (hd.stream_id == stream_id && hd.kind < 4) seen.insert(hd.sequence);
    }
    // Replays the sender's numbering: it starts at 0 and gives every group sixteen numbers.
    // Message 0 has 8 bytes and takes 0 to 15, message 1 has 7927 bytes and takes 16 to 31.
    uint32_t next = 0;
    size_t expected = 0, repaired = 0, sent_datagrams = 0;
    std::set<uint32_t> should_arrive;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t groups = wire::group_count(sizes[i]);
        ASSERT_LT(next + groups * 16, 65536u);
        bool recoverable = true, any_loss = false;
        for (uint64_t g = 0; g < groups; ++g, next += 16) {
            int lost = 0;
            for (uint32_t k = 0; k < 16; ++k) lost += !seen.count(uint16_t(next + k));
            // One missing datagram per group can be made good, whichever slot it was, but a single
            // group with two gaps spoils the whole message.
            recoverable &= lost <= 1;
            any_loss |= lost > 0;
            sent_datagrams += 16;
        }
        if (recoverable) {
            should_arrive.insert(uint32_t(i));
            ++expected;
            repaired += any_loss;
        }
    }
    auto got = dest.delivered();
    std::set<uint32_t> arrived(got.begin(), got.end());
    // The check runs one way: each repairable message must have arrived. Content is covered by
    // damaged(), which must stay at zero whatever was lost.
    for (uint32_t i : should_arrive) EXPECT_TRUE(arrived.count(i)) << "message " << i << " was repairable";
    EXPECT_EQ(dest.damaged(), 0u);
    // Without this the test would also pass if the loss rule had dropped nothing.
    EXPECT_GT(repaired, 0u);
    std::printf("loss: %zu of %zu datagrams dropped (%.2f%%); %zu of %zu messages repairable, %zu of them "
                "repaired from parity; %zu delivered\n",
                sent_datagrams - seen.size(), sent_datagrams, 100.0 * double(sent_datagrams - seen.size()) / double(sent_datagrams),
                expected, count, repaired, arrived.size());
    receiver.reset();
}

TEST(UdpTransport, MulticastGroupIsJoinedAndReceivedInsideNamespaces) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    two_hosts hosts;
    ASSERT_TRUE(hosts.make());
    // Both interfaces need multicast enabled before the sockets are made, since the receiver joins
    // the group, and the sender addresses it, as they are constructed.
    ASSERT_TRUE(hosts.tx.enable_multicast(hosts.link->name_a()));
    ASSERT_TRUE(hosts.rx.enable_multicast(hosts.link->name_b()));
    auto sizes = e2e::message_sizes(200, 3, 400000);
    e2e::checking_destination dest(sizes, true);
    const auto group = asio::ip::make_address("239.255.77.5");
    std::unique_ptr<udp_receive> receiver;
    std::unique_ptr<udp_send> sender;
    hosts.rx.run([&] {
        config_t c;
        c.address = group;
        c.stream_id = stream_id;
        receiver = std::make_unique<udp_receive>(c, &dest);
    });
    ASSERT_FALSE(receiver->failed());
    hosts.tx.run([&] {
        config_t c;
        c.address = group;
        c.port = receiver->local_port();
        c.stream_id = stream_id;
        // One hop is enough for the direct link and keeps the datagrams from being routed any
        // further.
        c.hops = 1;
        // The tag selects the multicast constructor. Parity is expected here as on the unicast
        // link.
        sender = std::make_unique<udp_send>(udp_send::multicast_t{}, c);
    });
    ASSERT_FALSE(sender->failed());
    EXPECT_TRUE(sender->parity());
    send_all(*sender, dest, sizes, 2);
    ASSERT_TRUE(dest.wait_for(sizes.size(), 10s)) << dest.count();
    EXPECT_EQ(dest.damaged(), 0u);
    sender.reset();
    receiver.reset();
}

TEST(UdpTransport, AnswersFromOtherAddressesNeverBecomeDestinationsAndSilentOnesGo) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    two_hosts hosts;
    ASSERT_TRUE(hosts.make());
    e2e::checking_destination dest({}, true);
    std::unique_ptr<udp_receive> receiver;
    hosts.rx.run([&] { receiver = std::make_unique<udp_receive>(receiver_config(), &dest); });
    ASSERT_FALSE(receiver->failed());
    std::unique_ptr<udp_send> stranger, owner;
    hosts.tx.run([&] {
        config_t c;
        c.address = asio::ip::make_address("10.77.1.2");
        c.port = receiver->local_port();
        c.stream_id = stream_id;
        c.peers = {asio::ip::make_address("10.77.1.99")};  // the stream's owner is elsewhere
        stranger = std::make_unique<udp_send>(c);
        // With an empty list the configured address itself is the one that may answer, so owner
        // accepts the same receiver that stranger refuses.
        c.peers.clear();
        owner = std::make_unique<udp_send>(c);
    });
    ASSERT_FALSE(stranger->failed());
    ASSERT_FALSE(owner->failed());
    // Another port of the receiver's own address answers too.
    asio::io_context io;
    std::unique_ptr<asio::ip::udp::socket> other_port;
    hosts.rx.run([&] {
        other_port = std::make_unique<asio::ip::udp::socket>(
            io, asio::ip::udp::endpoint(asio::ip::make_address("10.77.1.2"), 0));
    });
    uint8_t control[wire::header_size];
    wire::make_control(control, stream_id);
    // Sends a well-formed answer to each of the owner's sockets from the right address but the
    // wrong port. The sixteen-answers test below gets the same datagram accepted from the
    // configured port, so it is the port that decides here.
    for (auto& ep : owner->local_endpoints())
        other_port->send_to(asio::buffer(control), asio::ip::udp::endpoint(asio::ip::make_address("10.77.1.1"), ep.port()));
    // Long enough for the probes and answers to go back and forth; the zero expected of stranger
    // would mean nothing if checked at once.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(stranger->destination_count(), 0u);
    ASSERT_EQ(owner->destination_count(), 1u);
    EXPECT_EQ(owner->destination_peers()[0].port(), receiver->local_port());
    receiver.reset();  // the receiver goes quiet
    // A destination is dropped once nothing has been heard from it for silent_after. The three
    // extra seconds allow for the sender noticing this some time later.
    const auto deadline = std::chrono::steady_clock::now() + udp_send::silent_after + 3s;
    while (owner->destination_count() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(owner->destination_count(), 0u);
}

TEST(UdpTransport, HostileDatagramsNeitherStopTheDecoderNorReachTheDestination) {
    auto sizes = std::vector<size_t>{5000};
    e2e::checking_destination dest(sizes, true);
    udp_receive receiver(receiver_config(), &dest);
    ASSERT_FALSE(receiver.failed());
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const asio::ip::udp::endpoint to(asio::ip::address_v4::loopback(), receiver.local_port());
    auto raw = [&](std::vector<uint8_t> d) { s.send_to(asio::buffer(d), to); };
    // Builds a datagram with a valid header for this stream and a filler payload, so that each
    // case below is wrong in one respect only.
    auto header = [](uint16_t seq, uint8_t kind, size_t payload) {
        std::vector<uint8_t> d(wire::header_size + payload, 0x5A);
        header_t{seq, kind, stream_id}.store(d.data());
        return d;
    };
    raw({1, 2, 3});                                                  // shorter than a header
    raw(header(0, 255, 0));                                          // the end marker's kind
    raw(header(0, 9, 20));                                           // a kind no sender uses
    raw(header(0, 3, wire::max_datagram - wire::header_size));       // payload above 1440
    auto big = header(0, 3, 3000);                                   // longer than any datagram
    raw(big);

    // A control probe is answered, scrambled, from the receiver's socket(s).
    std::vector<uint8_t> probe(wire::header_size);
    wire::make_control(probe.data(), stream_id);
    raw(probe);
    // Larger than a header, so an answer with extra bytes would show up in n instead of being cut
    // to the expected length.
    uint8_t answer[16];
    asio::ip::udp::endpoint from;
    s.non_blocking(false);
    const size_t n = s.receive_from(asio::buffer(answer), from);
    ASSERT_EQ(n, wire::header_size);
    EXPECT_NE(header_t::load(answer).stream_id, stream_id);  // not in the clear
    // The answer is scrambled with the port it was sent to, so it takes this socket's own port to
    // read it. Before that step the stream id does not match, afterwards all three header fields
    // do.
    vyn::transport::packet_scrambler::unscramble(answer, n, s.local_endpoint().port(), 1);
    const header_t h = header_t::load(answer);
    EXPECT_EQ(h.sequence, wire::control_sequence);
    EXPECT_EQ(h.kind, wire::kind_control);
    EXPECT_EQ(h.stream_id, stream_id);

    // The decoder still runs: a real message arrives whole.
    auto msg = e2e::make_message(0, sizes[0]);
    // The real message starts at sequence 0, the number the malformed datagrams used as well. Had
    // one of them been stored in that slot, this message could not arrive whole.
    uint16_t seq = 0;
    send_details::packetize pk;
    auto& list = pk([&](size_t m, size_t b) {
        return m == 0 && b == 0 ? handoff::block{msg.data(), msg.size()} : handoff::block{nullptr, 0};
    });
    // Writes the datagrams through the same plain socket instead of a udp_send. The callback gets
    // each datagram as a list of pieces, which have to be joined into one buffer because raw()
    // sends one datagram per call.
    send_details::write_datagrams(*list[0], stream_id, seq, true, [&](uint64_t, const iovec* iov, size_t cnt) {
        std::vector<uint8_t> d;
        for (size_t i = 0; i < cnt; ++i)
            d.insert(d.end(), static_cast<uint8_t*>(iov[i].iov_base), static_cast<uint8_t*>(iov[i].iov_base) + iov[i].iov_len);
        raw(d);
    });
    ASSERT_TRUE(dest.wait_for(1, 5s));
    EXPECT_EQ(dest.count(), 1u);
    EXPECT_EQ(dest.damaged(), 0u);
}

TEST(UdpSendBuffer, GrowsAtOnceAndShrinksOnlyAfter120SmallerMessages) {
    struct row {
        size_t run;
        uint64_t target_after;
    };
    // The target is one and a half times the message size, and the low mark half of the target:
    // 1000000 gives 1500000 and 750000. After 119 messages of 100000 the old target still stands;
    // the 120th brings it down to 150000.
    for (const row r : {row{119, 1500000}, row{120, 150000}}) {
        send_details::buffer_sizer b;
        EXPECT_EQ(b.update(1000000), 1500000u);
        EXPECT_EQ(b.low_mark(), 750000u);
        for (size_t i = 0; i < r.run; ++i) b.update(100000);
        EXPECT_EQ(b.target(), r.target_after) << r.run;
    }
}

TEST(UdpTransport, ReceiverOnTwoLinksBindsLoopbackFirstAndOnePortEverywhere) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    vyn::test::net_namespace tx("udp2s"), rx("udp2r");
    ASSERT_TRUE(tx.ok() && rx.ok());
    vyn::test::veth_pair one({&tx, "10.79.1.1/24"}, {&rx, "10.79.1.2/24"});
    vyn::test::veth_pair two({&tx, "10.79.2.1/24"}, {&rx, "10.79.2.2/24"});
    ASSERT_TRUE(one.ok() && two.ok());
    ASSERT_TRUE(e2e::wait_links_up(tx, {one.name_a(), two.name_a()}) && e2e::wait_links_up(rx, {one.name_b(), two.name_b()}));
    e2e::checking_destination dest({}, true);
    std::unique_ptr<udp_receive> receiver;
    rx.run([&] { receiver = std::make_unique<udp_receive>(receiver_config(), &dest); });
    ASSERT_FALSE(receiver->failed());
    auto eps = receiver->local_endpoints();
    // One endpoint for loopback and one for each of the two links. Only the place of loopback is
    // fixed, so the other two are compared as a set.
    ASSERT_EQ(eps.size(), 3u);
    EXPECT_EQ(eps[0].address(), asio::ip::address_v4::loopback());
    std::set<std::string> others = {eps[1].address().to_string(), eps[2].address().to_string()};
    EXPECT_EQ(others, (std::set<std::string>{"10.79.1.2", "10.79.2.2"}));
    for (auto& e : eps) EXPECT_EQ(e.port(), receiver->local_port());

    // A sender given one of its own host's addresses sends over loopback,
    // without parity.
    std::unique_ptr<udp_send> own;
    tx.run([&] {
        config_t c;
        c.address = asio::ip::make_address("10.79.2.1");
        c.port = 9;
        c.stream_id = stream_id;
        own = std::make_unique<udp_send>(c);
    });
    EXPECT_EQ(own->destination().address(), asio::ip::address_v4::loopback());
    EXPECT_FALSE(own->parity());
}

TEST(UdpTransport, AfterAnIdleHalfSecondTheWindowFollowsTheNextDatagram) {
    e2e::checking_destination dest({300, 400}, true);
    std::mutex lock;
    std::vector<std::string> diag;
    udp_receive receiver(receiver_config(), &dest, [&](const char* t) {
        // The receiver calls the hook while the test is running, so the list is guarded here and
        // again where it is read at the end.
        std::lock_guard<std::mutex> l(lock);
        diag.push_back(t);
    });
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const asio::ip::udp::endpoint to(asio::ip::address_v4::loopback(), receiver.local_port());
    // seq is passed by value: write_datagrams advances this copy, and each call states its own
    // starting number.
    auto send_from = [&](uint32_t index, size_t size, uint16_t seq) {
        auto msg = e2e::make_message(index, size);
        send_details::packetize pk;
        auto& list = pk([&](size_t m, size_t b) {
            return m == 0 && b == 0 ? handoff::block{msg.data(), msg.size()} : handoff::block{nullptr, 0};
        });
        send_details::write_datagrams(*list[0], stream_id, seq, true, [&](uint64_t, const iovec* iov, size_t cnt) {
            std::vector<uint8_t> d;
            for (size_t i = 0; i < cnt; ++i)
                d.insert(d.end(), static_cast<uint8_t*>(iov[i].iov_base),
                         static_cast<uint8_t*>(iov[i].iov_base) + iov[i].iov_len);
            s.send_to(asio::buffer(d), to);
        });
    };
    send_from(0, 300, 0);
    ASSERT_TRUE(dest.wait_for(1, 2s));
    // Longer than the idle half second. Without the pause, a jump as large as the next one would
    // be reported as a resync.
    std::this_thread::sleep_for(700ms);
    send_from(1, 400, 0x9230);  // far from where the window stood
    ASSERT_TRUE(dest.wait_for(2, 2s));
    EXPECT_EQ(dest.damaged(), 0u);
    // The window moved to the new datagram instead of resynchronising on it.
    std::lock_guard<std::mutex> l(lock);
    EXPECT_EQ(std::count(diag.begin(), diag.end(), std::string("Resync with signal.")), 0);
}

TEST(UdpTransport, GroupsAreSpreadOverEveryPathTheReceiverAnswersOn) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    vyn::test::net_namespace tx("udpms"), rx("udpmr");
    ASSERT_TRUE(tx.ok() && rx.ok());
    vyn::test::veth_pair one({&tx, "10.79.1.1/24"}, {&rx, "10.79.1.2/24"});
    vyn::test::veth_pair two({&tx, "10.79.2.1/24"}, {&rx, "10.79.2.2/24"});
    ASSERT_TRUE(one.ok() && two.ok());
    ASSERT_TRUE(e2e::wait_links_up(tx, {one.name_a(), two.name_a()}) && e2e::wait_links_up(rx, {one.name_b(), two.name_b()}));
    auto sizes = e2e::message_sizes(300, 8, 500000);
    e2e::checking_destination dest(sizes, true);
    std::unique_ptr<udp_receive> receiver;
    std::unique_ptr<udp_send> sender;
    rx.run([&] { receiver = std::make_unique<udp_receive>(receiver_config(), &dest); });
    ASSERT_FALSE(receiver->failed());
    tx.run([&] {
        config_t c;
        c.address = asio::ip::make_address("10.79.1.2");
        c.port = receiver->local_port();
        c.stream_id = stream_id;
        // The address names only the first link; listing both receiver addresses as peers is what
        // lets answers over the second link become destinations too.
        c.peers = {asio::ip::make_address("10.79.1.2"), asio::ip::make_address("10.79.2.2")};
        sender = std::make_unique<udp_send>(c);
    });
    ASSERT_FALSE(sender->failed());
    EXPECT_EQ(sender->local_endpoints().size(), 2u);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    // Four would be each of the two local sockets paired with each of the two peers. Running into
    // the deadline is not a failure in itself; what is required is that both addresses are among
    // the peers.
    while (sender->destination_count() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    std::set<std::string> peers;
    for (auto& p : sender->destination_peers()) peers.insert(p.address().to_string());
    EXPECT_EQ(peers, (std::set<std::string>{"10.79.1.2", "10.79.2.2"}));
    std::string before, after;
    // Reads the kernel's byte counter of the second link before and after the run. Probes alone
    // could not add five million bytes, so the difference shows that message data took that path
    // as well.
    rx.exec("cat /sys/class/net/" + two.name_b() + "/statistics/rx_bytes", &before);
    send_all(*sender, dest, sizes, 1);
    ASSERT_TRUE(dest.wait_for(sizes.size(), 20s)) << dest.count();
    EXPECT_EQ(dest.damaged(), 0u);
    rx.exec("cat /sys/class/net/" + two.name_b() + "/statistics/rx_bytes", &after);
    EXPECT_GT(std::stoull(after) - std::stoull(before), 5000000ull);
    sender.reset();
    receiver.reset();
}

TEST(UdpTransport, FourMessagesWaitWhileOneIsWrittenAndTheNextCallerBlocks) {
    config_t sc;
    sc.address = asio::ip::address_v4::loopback();
    sc.port = 9;  // nobody listens; datagrams are dropped by the host
    sc.stream_id = stream_id;
    std::vector<uint8_t> bytes(3000, 1);  // outlives the sender's queue
    udp_send sender(sc);
    ASSERT_FALSE(sender.failed());
    udp_send::packetize pk;
    // All six sends share this one packetized message, since only the queueing matters here.
    auto msg = packetized(pk, bytes);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> writing{false};
    // The first completion holds the send thread, as a long write would.
    sender(msg, {0, 0}, [&](bool) {
        writing = true;
        released.wait();
    });
    while (!writing) std::this_thread::yield();
    // The first message has left the queue and is held in its completion, so these four find room.
    // Had the loop above not waited for that, one of them could block and the test would never
    // reach the release.
    for (int i = 0; i < 4; ++i) sender(msg, {0, 0}, nullptr);  // these only queue
    std::atomic<bool> sixth_returned{false};
    std::thread sixth([&] {
        sender(msg, {0, 0}, nullptr);
        sixth_returned = true;
    });
    // Gives the sixth call time to return if it were going to; the flag is still false only
    // because the call is blocked.
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(sixth_returned.load());
    // Has to come before the join: the sixth call can return only when the send thread moves on
    // and frees a place in the queue.
    release.set_value();
    sixth.join();
    EXPECT_TRUE(sixth_returned.load());
}

TEST(UdpTransport, AtMostSixteenAnswersBecomeDestinationsAndGroupsTakeThemInTurn) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    two_hosts hosts;
    ASSERT_TRUE(hosts.make());
    // We play the receiver: one socket takes the probes, twenty more answer
    // them, one after the other, each from its own address of the
    // receiver's host and the receiving port.
    constexpr size_t answerers = 20;
    std::vector<asio::ip::address> addresses;
    for (size_t i = 0; i < answerers; ++i) {
        const std::string a = "10.77.1." + std::to_string(10 + i);
        ASSERT_TRUE(hosts.rx.add_address(hosts.link->name_b(), a + "/24"));
        addresses.push_back(asio::ip::make_address(a));
    }
    asio::io_context io;
    std::unique_ptr<asio::ip::udp::socket> probes;
    std::vector<std::unique_ptr<asio::ip::udp::socket>> answer;
    hosts.rx.run([&] {
        probes = std::make_unique<asio::ip::udp::socket>(
            io, asio::ip::udp::endpoint(asio::ip::make_address("10.77.1.2"), 0));
        const uint16_t port = probes->local_endpoint().port();
        // All answerers bind the port the sender is configured with, because answers from other
        // ports are ignored. They can share it as each has its own address.
        for (size_t i = 0; i < answerers; ++i)
            answer.push_back(std::make_unique<asio::ip::udp::socket>(io, asio::ip::udp::endpoint(addresses[i], port)));
    });
    ASSERT_EQ(answer.size(), answerers);
    std::unique_ptr<udp_send> sender;
    hosts.tx.run([&] {
        config_t c;
        c.address = asio::ip::make_address("10.77.1.2");
        c.port = probes->local_endpoint().port();
        c.stream_id = stream_id;
        c.peers = addresses;
        sender = std::make_unique<udp_send>(c);
    });
    ASSERT_FALSE(sender->failed());
    uint8_t probe[16];
    asio::ip::udp::endpoint from;
    // The first probe reveals the address and port of the sender's socket, which is where the
    // answers have to go.
    ASSERT_EQ(probes->receive_from(asio::buffer(probe), from), wire::header_size);
    uint8_t control[wire::header_size];
    wire::make_control(control, stream_id);
    for (size_t i = 0; i < answerers; ++i) {
        answer[i]->send_to(asio::buffer(control), from);
        // Answers go out one at a time, so destinations are added in the order of i, which the
        // rotation check below relies on. The count rises to 16 with i = 15 and must stay there
        // for the last four.
        const size_t want = std::min<size_t>(i + 1, udp_send::max_destinations);
        for (int t = 0; t < 100 && sender->destination_count() < want; ++t) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(sender->destination_count(), want) << "after answer " << i;
    }
    // For the answers past the cap the loop above ends at once, as the count is already 16. This
    // pause gives a surplus answer time to be added, if it were going to be.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sender->destination_count(), udp_send::max_destinations);

    // 20 groups over 16 destinations: every group whole on one of the first
    // sixteen answerers, each group on the one after its predecessor's.
    udp_send::packetize pk;
    // Exactly twenty full groups, so 20 * 16 = 320 datagrams are expected, parity included.
    auto bytes = std::make_shared<std::vector<uint8_t>>(e2e::make_message(0, 20 * wire::max_group_bytes));
    sender->operator()(packetized(pk, *bytes), {0, 0}, [bytes](bool) {});
    std::map<uint16_t, std::set<size_t>> group_sockets;  // group number -> answerers it reached
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (auto& s : answer) s->non_blocking(true);
    while (got < 20 * 16 && std::chrono::steady_clock::now() < deadline) {
        bool any = false;
        for (size_t i = 0; i < answerers; ++i) {
            uint8_t d[wire::max_datagram];
            asio::error_code ec;
            const size_t n = answer[i]->receive(asio::buffer(d), 0, ec);
            if (ec || n < wire::header_size) continue;
            any = true;
            ++got;
            // Clearing the low four bits gives the number of the group's first datagram. The map
            // is sorted by it, so the loop below visits the groups in the order they were sent.
            group_sockets[uint16_t(header_t::load(d).sequence & 0xFFF0)].insert(i);
        }
        if (!any) std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(got, 20u * 16u);
    ASSERT_EQ(group_sockets.size(), 20u);
    // An index no answerer has, which marks that there is no predecessor yet. The first group may
    // start on any destination; from then on each must follow the last, with 15 followed by 0.
    size_t previous = answerers;
    for (auto& [group, sockets] : group_sockets) {
        ASSERT_EQ(sockets.size(), 1u) << "group " << group << " was split over destinations";
        const size_t s = *sockets.begin();
        EXPECT_LT(s, udp_send::max_destinations) << "an answer beyond the cap got data";
        if (previous != answerers) EXPECT_EQ(s, (previous + 1) % udp_send::max_destinations) << "group " << group;
        previous = s;
    }
    sender.reset();
}
