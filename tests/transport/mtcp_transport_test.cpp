#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "e2e_fixture.h"
#include "tests/support/netns.h"
#include "transport/mtcp/pacing.h"
#include "transport/mtcp/receive.h"
#include "transport/mtcp/send.h"

using namespace std::chrono_literals;
using mtcp_send = VYN_tcp::send;
using mtcp_receive = VYN_tcp::receive;
using asio::ip::tcp;
using VYN_multicast::handoff::block;

namespace {

// Polls until the condition holds or a deadline generous enough for a loaded
// machine passes; the caller asserts the condition itself afterwards.
template <class Condition>
void wait_until(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
}

// Frames and sends the messages, keeping at most `window` undelivered. The
// receiver drops a message that completes while 64 packets wait behind it,
// so the ordered tests send one message at a time.
void send_all(mtcp_send& sender, e2e::checking_destination& dest, const std::vector<size_t>& sizes, size_t window,
              std::atomic<int>* failures = nullptr) {
    mtcp_send::packetize pk;
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (i >= window) ASSERT_TRUE(dest.wait_for(i - window + 1, 10s)) << "stalled before message " << i;
        auto bytes = std::make_shared<std::vector<uint8_t>>(e2e::make_message(uint32_t(i), sizes[i]));
        // A header block and the rest, as stream messages come.
        const size_t head = std::min<size_t>(12, bytes->size());
        auto& list = pk([&](size_t m, size_t b) -> block {
            if (m != 0) return {};
            if (b == 0) return {bytes->data(), head};
            if (b == 1 && bytes->size() > head) return {bytes->data() + head, bytes->size() - head};
            return {};
        });
        sender(list.at(0), {0, 0}, [bytes, failures](bool ok) {
            if (!ok && failures) ++*failures;
        });
    }
}

// Raw packet bytes: header plus data.
std::vector<uint8_t> packet(uint16_t seq, uint8_t flags, const uint8_t* data, size_t n) {
    std::vector<uint8_t> p(6 + n);
    VYN_tcp::tcp_details::instance::message_header_t{uint16_t(6 + n), seq, 0, flags}.store(p.data());
    std::copy(data, data + n, p.begin() + 6);
    return p;
}

// A client that connects like a sender would and reads the greeting.
struct raw_peer {
    asio::io_context io;
    tcp::socket s{io};
    bool greeted = false;
    explicit raw_peer(uint16_t port, const char* from = "127.0.0.1") {
        asio::error_code ec;
        s.open(tcp::v4());
        s.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
        s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (ec) return;
        uint8_t g[6];
        asio::read(s, asio::buffer(g), ec);
        greeted = !ec && std::equal(g, g + 6, VYN_tcp::framing::control_packet);
    }
    void write(const std::vector<uint8_t>& bytes) { asio::write(s, asio::buffer(bytes)); }
    // True when the far end closed the connection.
    bool closed_by_peer() {
        uint8_t b;
        asio::error_code ec;
        s.read_some(asio::buffer(&b, 1), ec);
        return bool(ec);
    }
};

mtcp_receive::config_type loopback_receiver() {
    mtcp_receive::config_type c;
    c.peers = {asio::ip::address_v4::loopback()};
    return c;
}

// Plays a receiver of our own making at a sender's start: accepts the sender's
// connection on acc (as first), greets it and opens one back (as back), so the
// sender holds two connections.
void start_sender_with_two_connections(tcp::acceptor& acc, std::unique_ptr<mtcp_send>& sender, tcp::socket& first,
                                       tcp::socket& back) {
    std::thread maker([&] {
        mtcp_send::config_type c;
        c.receiver = asio::ip::address_v4::loopback();
        c.port = acc.local_endpoint().port();
        sender = std::make_unique<mtcp_send>(c);
    });
    acc.accept(first);
    asio::write(first, asio::buffer(VYN_tcp::framing::control_packet));
    maker.join();
    ASSERT_FALSE(sender->failed());
    back.connect(tcp::endpoint(asio::ip::address_v4::loopback(), sender->listen_port()));
    wait_until([&] { return sender->connection_count() >= 2; });
    ASSERT_EQ(sender->connection_count(), 2u);
}

}  // namespace

TEST(MtcpPacing, SpreadsPacketsOverSevenEighthsOfTheFrame) {
    EXPECT_EQ(VYN_tcp::send_details::pacing_window(1001, 30000), 29195833u);
    EXPECT_EQ(VYN_tcp::send_details::pacing_window(0, 30000), 0u);
    EXPECT_EQ(VYN_tcp::send_details::pacing_window(1001, 0), 0u);
    const uint64_t w = 29195833;
    EXPECT_EQ(VYN_tcp::send_details::packet_offset(w, 1, 10), 2919583u);
    EXPECT_EQ(VYN_tcp::send_details::packet_offset(w, 9, 10), 26276250u);
    EXPECT_LE(VYN_tcp::send_details::pacing_jitter(w, 32767, 10), w / 10 / 2 + 1);
}

TEST(MtcpTransport, LoopbackMessagesArriveExactAndInOrder) {
    auto sizes = e2e::message_sizes(300, 5);
    e2e::checking_destination dest(sizes, true);
    mtcp_receive receiver(loopback_receiver(), &dest);
    ASSERT_FALSE(receiver.failed());
    mtcp_send::config_type sc;
    sc.receiver = asio::ip::address_v4::loopback();
    sc.port = receiver.port();
    mtcp_send sender(sc);
    ASSERT_FALSE(sender.failed());
    EXPECT_TRUE(sender.local());
    std::atomic<int> failures{0};
    send_all(sender, dest, sizes, 1, &failures);
    ASSERT_TRUE(dest.wait_for(sizes.size(), 20s)) << dest.count();
    EXPECT_EQ(dest.damaged(), 0u);
    EXPECT_EQ(failures.load(), 0);
}

TEST(MtcpTransport, PacketsOutOfOrderOverSeveralConnectionsAreReordered) {
    auto msg = e2e::make_message(0, 300), second = e2e::make_message(1, 40), third = e2e::make_message(2, 50),
         fourth = e2e::make_message(3, 60);
    e2e::checking_destination dest({300, 40, 50, 60}, true);
    mtcp_receive receiver(loopback_receiver(), &dest);
    ASSERT_FALSE(receiver.failed());
    raw_peer a(receiver.port()), b(receiver.port()), c(receiver.port());
    ASSERT_TRUE(a.greeted && b.greeted && c.greeted);
    // Packets 0, 2, 1 on three connections, a control packet between them.
    a.write(packet(0, 1, msg.data(), 100));
    c.write(packet(2, 2, msg.data() + 200, 100));
    b.write(std::vector<uint8_t>(VYN_tcp::framing::control_packet, VYN_tcp::framing::control_packet + 6));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(dest.count(), 0u);
    b.write(packet(1, 0, msg.data() + 100, 100));
    ASSERT_TRUE(dest.wait_for(1, 20s));
    // Two whole packets in one write, then one split over two writes.
    auto two = packet(3, 3, second.data(), second.size());
    auto more = packet(4, 3, third.data(), third.size());
    two.insert(two.end(), more.begin(), more.end());
    a.write(two);
    auto split = packet(5, 3, fourth.data(), fourth.size());
    c.write(std::vector<uint8_t>(split.begin(), split.begin() + 4));
    std::this_thread::sleep_for(30ms);
    c.write(std::vector<uint8_t>(split.begin() + 4, split.end()));
    ASSERT_TRUE(dest.wait_for(4, 20s));
    EXPECT_EQ(dest.damaged(), 0u);
}

// Many whole messages in each read: every packet is handed to the thread
// while the bytes after it still wait in its buffer, and the thread frees
// delivered buffers at once. Those bytes must come out whole (the sanitizer
// builds also see a read of a buffer the thread has already freed).
TEST(MtcpTransport, MessagesFollowingAPacketInItsReadArriveIntact) {
    constexpr uint32_t messages = 20000, per_write = 100;
    e2e::checking_destination dest(std::vector<size_t>(messages, 300), false);
    mtcp_receive receiver(loopback_receiver(), &dest);
    ASSERT_FALSE(receiver.failed());
    raw_peer a(receiver.port()), b(receiver.port());
    ASSERT_TRUE(a.greeted && b.greeted);
    // The two connections take turns by write, so both workers hand packets
    // over while the thread delivers.
    for (uint32_t first = 0; first < messages; first += per_write) {
        std::vector<uint8_t> chunk;
        for (uint32_t i = first; i < first + per_write; ++i) {
            auto m = e2e::make_message(i, 300);
            auto one = packet(uint16_t(i), 3, m.data(), m.size());
            chunk.insert(chunk.end(), one.begin(), one.end());
        }
        ((first / per_write) % 2 ? b : a).write(chunk);
        // The thread drops messages when it falls behind; it is the hand-over
        // that is under test, so it is given time to keep up now and then.
        if ((first / per_write) % 8 == 7) dest.wait_for(first / 2, 2s);
    }
    while (dest.count() < messages && dest.wait_for(dest.count() + 1, 2s)) {
    }
    EXPECT_GT(dest.count(), messages / 2);
    EXPECT_EQ(dest.damaged(), 0u);
}

// A receiver port where nothing listens refuses the sender's connect: no
// connection can come after that, so the sender gives up at once instead of
// waiting out its connect time.
TEST(MtcpTransport, ARefusedConnectEndsTheSendersWait) {
    uint16_t port = 0;
    {
        asio::io_context io;
        tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        port = a.local_endpoint().port();
    }  // closed again: connects to it are refused
    mtcp_send::config_type c;
    c.receiver = asio::ip::address_v4::loopback();
    c.port = port;
    c.connect_wait_us = 2500000;
    const auto t0 = std::chrono::steady_clock::now();
    mtcp_send sender(c);
    EXPECT_TRUE(sender.failed());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
}

TEST(MtcpTransport, SizeFieldsOutOfRangeCloseTheConnection) {
    e2e::checking_destination dest({20}, true);
    mtcp_receive receiver(loopback_receiver(), &dest);
    ASSERT_FALSE(receiver.failed());
    const uint8_t zero_size[6] = {0, 0, 0, 0, 0, 3}, tiny[6] = {5, 0, 0, 0, 0, 3}, huge[6] = {0x01, 0x40, 0, 0, 0, 3};
    for (const uint8_t* bad : {zero_size, tiny, huge}) {
        raw_peer p(receiver.port());
        ASSERT_TRUE(p.greeted);
        p.write(std::vector<uint8_t>(bad, bad + 6));
        EXPECT_TRUE(p.closed_by_peer()) << "size " << (bad[0] | bad[1] << 8);
    }
    // The stream itself goes on.
    raw_peer good(receiver.port());
    auto m = e2e::make_message(0, 20);
    good.write(packet(0, 3, m.data(), m.size()));
    ASSERT_TRUE(dest.wait_for(1, 20s));
    EXPECT_EQ(dest.damaged(), 0u);
}

TEST(MtcpTransport, AMessageThatNeverEndsIsDroppedAndTheNextArrives) {
    e2e::checking_destination dest({20}, true);
    mtcp_receive receiver(loopback_receiver(), &dest);
    raw_peer p(receiver.port());
    ASSERT_TRUE(p.greeted);
    const uint8_t d[10] = {};
    uint16_t seq = 0;
    const size_t overlong = mtcp_receive::held_limit + 500;
    while (seq < overlong) {
        std::vector<uint8_t> chunk;
        for (int k = 0; k < 256 && seq < overlong; ++k, ++seq) {
            auto one = packet(seq, seq == 0 ? 1 : 0, d, sizeof d);
            chunk.insert(chunk.end(), one.begin(), one.end());
        }
        p.write(chunk);
        std::this_thread::sleep_for(5ms);  // lets the thread keep up
    }
    p.write(packet(seq++, 2, d, sizeof d));  // its last packet
    auto m = e2e::make_message(0, 20);
    p.write(packet(seq++, 3, m.data(), m.size()));
    ASSERT_TRUE(dest.wait_for(1, 20s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(dest.count(), 1u);
    EXPECT_EQ(dest.damaged(), 0u);
}

TEST(MtcpTransport, PacketsPilingUpBehindABusyDestinationCloseTheConnection) {
    struct blocking_destination : VYN_multicast::handoff::buffer_destination {
        std::promise<void> entered;
        std::shared_future<void> release;
        bool start(size_t) override {
            entered.set_value();
            release.wait();
            return false;
        }
        size_t write(const uint8_t*, size_t n) override { return n; }
        void end() override {}
    } dest;
    std::promise<void> go;
    dest.release = go.get_future().share();
    mtcp_receive receiver(loopback_receiver(), &dest);
    raw_peer p(receiver.port());
    ASSERT_TRUE(p.greeted);
    const uint8_t d[10] = {};
    p.write(packet(0, 3, d, sizeof d));
    dest.entered.get_future().wait();  // the thread now waits in the destination
    std::vector<uint8_t> flood;
    for (uint16_t seq = 1; seq <= mtcp_receive::held_limit + 10; ++seq) {
        auto one = packet(seq, 0, d, sizeof d);
        flood.insert(flood.end(), one.begin(), one.end());
    }
    asio::error_code ec;
    asio::write(p.s, asio::buffer(flood), ec);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (receiver.connection_count() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(receiver.connection_count(), 0u);
    go.set_value();
}

// The "cannot keep up" rule: message 1 completes while message 0 is being
// handed on and the packets of what follows pile up behind it. One large
// message behind it is a fast sender, not a backlog; two whole messages are.
TEST(MtcpTransport, OneLargeMessageBehindIsNoBacklogTwoWholeOnesAre) {
    // Holds the thread in its first two starts until let go; records what
    // it is handed.
    struct gated_destination : VYN_multicast::handoff::buffer_destination {
        std::mutex m;
        std::condition_variable cv;
        int starts = 0, opened = 0;
        size_t current = 0;
        std::vector<size_t> delivered;
        bool start(size_t total) override {
            std::unique_lock<std::mutex> l(m);
            const int n = ++starts;
            cv.notify_all();
            if (n <= 2) cv.wait(l, [&] { return opened >= n; });
            current = total;
            return true;
        }
        size_t write(const uint8_t*, size_t n) override { return n; }
        void end() override {
            std::lock_guard<std::mutex> l(m);
            delivered.push_back(current);
            cv.notify_all();
        }
        bool entered(int n) {
            std::unique_lock<std::mutex> l(m);
            return cv.wait_for(l, 10s, [&] { return starts >= n; });
        }
        void open() {
            std::lock_guard<std::mutex> l(m);
            ++opened;
            cv.notify_all();
        }
        std::vector<size_t> wait_delivered(size_t n) {
            std::unique_lock<std::mutex> l(m);
            cv.wait_for(l, 10s, [&] { return delivered.size() >= n; });
            std::this_thread::sleep_for(50ms);
            return delivered;
        }
    };
    struct row {
        const char* what;
        bool second_whole_message_behind;
        std::vector<size_t> delivered;  // total bytes of each message handed on
    };
    const uint8_t d[100] = {};
    for (const row& c : {row{"one large message behind", false, {10, 11, 12, 100 * 100}},
                         row{"two whole messages behind", true, {10, 11, 100 * 100, 13}}}) {
        SCOPED_TRACE(c.what);
        gated_destination dest;
        mtcp_receive receiver(loopback_receiver(), &dest);
        raw_peer p(receiver.port());
        ASSERT_TRUE(p.greeted);
        p.write(packet(0, 3, d, 10));
        ASSERT_TRUE(dest.entered(1));
        // Messages 0 and 1 wait together, so the thread takes both at once.
        auto both = packet(1, 3, d, 11);
        auto second = packet(2, 3, d, 12);
        both.insert(both.end(), second.begin(), second.end());
        p.write(both);
        std::this_thread::sleep_for(200ms);
        dest.open();
        ASSERT_TRUE(dest.entered(2));  // handing on message 0
        std::vector<uint8_t> behind;
        for (uint16_t k = 0; k < 100; ++k) {
            auto one = packet(uint16_t(3 + k), k == 0 ? 1 : (k == 99 ? 2 : 0), d, 100);
            behind.insert(behind.end(), one.begin(), one.end());
        }
        if (c.second_whole_message_behind) {
            auto one = packet(103, 3, d, 13);
            behind.insert(behind.end(), one.begin(), one.end());
        }
        p.write(behind);
        std::this_thread::sleep_for(200ms);
        dest.open();
        EXPECT_EQ(dest.wait_delivered(c.delivered.size()), c.delivered);
    }
}

TEST(MtcpTransport, StrangersAreNeitherGreetedNorConnectedBack) {
    e2e::checking_destination dest({}, true);
    mtcp_receive::config_type rc;
    rc.peers = {asio::ip::make_address("10.9.9.9")};  // the stream's sender is elsewhere
    mtcp_receive receiver(rc, &dest);
    ASSERT_FALSE(receiver.failed());
    raw_peer p(receiver.port());
    EXPECT_FALSE(p.greeted);
    EXPECT_EQ(receiver.connection_count(), 0u);
}

TEST(MtcpTransport, AMissingPacketClosesTheStreamAfterTheLimit) {
    e2e::checking_destination dest({}, true);
    mtcp_receive receiver(loopback_receiver(), &dest);
    raw_peer p(receiver.port());
    ASSERT_TRUE(p.greeted);
    uint8_t d[10] = {};
    p.write(packet(7, 3, d, sizeof d));  // packets 0 to 6 never come
    const auto deadline = std::chrono::steady_clock::now() + mtcp_receive::stall_limit + 3s;
    while (!receiver.stalled() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(receiver.stalled());
    EXPECT_TRUE(p.closed_by_peer());
    EXPECT_EQ(dest.count(), 0u);
}

TEST(MtcpTransport, TwoLinksBetweenNamespacesCarryThousandsOfMessages) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    vyn::test::net_namespace tx("mtcps"), rx("mtcpr");
    ASSERT_TRUE(tx.ok() && rx.ok());
    vyn::test::veth_pair one({&tx, "10.78.1.1/24"}, {&rx, "10.78.1.2/24"});
    vyn::test::veth_pair two({&tx, "10.78.2.1/24"}, {&rx, "10.78.2.2/24"});
    ASSERT_TRUE(one.ok() && two.ok());
    ASSERT_TRUE(e2e::wait_links_up(tx, {one.name_a(), two.name_a()}) && e2e::wait_links_up(rx, {one.name_b(), two.name_b()}));
    ASSERT_TRUE(tx.add_address(one.name_a(), "10.78.1.9/24"));  // a stranger on the sender's host
    auto sizes = e2e::message_sizes(2000, 6);
    e2e::checking_destination dest(sizes, true);
    std::unique_ptr<mtcp_receive> receiver;
    std::unique_ptr<mtcp_send> sender;
    rx.run([&] {
        mtcp_receive::config_type c;
        c.peers = {asio::ip::make_address("10.78.1.1"), asio::ip::make_address("10.78.2.1")};
        receiver = std::make_unique<mtcp_receive>(c, &dest);
    });
    ASSERT_FALSE(receiver->failed());
    tx.run([&] {
        mtcp_send::config_type c;
        c.receiver = asio::ip::make_address("10.78.1.2");
        c.port = receiver->port();
        c.peers = {asio::ip::make_address("10.78.1.2"), asio::ip::make_address("10.78.2.2")};
        // Only the two link addresses, not the stranger's.
        c.adapters = {{asio::ip::make_address("10.78.1.1"), asio::ip::make_address("255.255.255.255")},
                      {asio::ip::make_address("10.78.2.1"), asio::ip::make_address("255.255.255.255")}};
        sender = std::make_unique<mtcp_send>(c);
    });
    ASSERT_FALSE(sender->failed());
    EXPECT_FALSE(sender->local());
    // Let the connect-backs come in.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (sender->connection_count() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(sender->connection_count(), 4u);

    // A stranger on an address that is not the receiver's is closed at once.
    bool stranger_closed = false;
    tx.run([&] {
        asio::io_context io;
        tcp::socket s(io);
        s.open(tcp::v4());
        s.bind(tcp::endpoint(asio::ip::make_address("10.78.1.9"), 0));
        asio::error_code ec;
        s.connect(tcp::endpoint(asio::ip::make_address("10.78.1.1"), sender->listen_port()), ec);
        uint8_t b;
        if (!ec) s.read_some(asio::buffer(&b, 1), ec);
        stranger_closed = bool(ec);
    });
    EXPECT_TRUE(stranger_closed);

    std::string before;
    rx.exec("cat /sys/class/net/" + two.name_b() + "/statistics/rx_bytes", &before);
    std::atomic<int> failures{0};
    send_all(*sender, dest, sizes, 1, &failures);
    ASSERT_TRUE(dest.wait_for(sizes.size(), 30s))
        << dest.count() << " stalled " << receiver->stalled() << " failures " << failures.load() << " connections "
        << sender->connection_count() << "/" << receiver->connection_count();
    EXPECT_EQ(dest.damaged(), 0u);
    EXPECT_EQ(failures.load(), 0);
    std::string after;
    rx.exec("cat /sys/class/net/" + two.name_b() + "/statistics/rx_bytes", &after);
    // The second link carried a real share of the stream.
    EXPECT_GT(std::stoull(after) - std::stoull(before), 10000000ull);
    sender.reset();
    receiver.reset();
}

TEST(MtcpTransport, ASenderDestroyedAtOnceStillWritesThePacedMessagesItHolds) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    vyn::test::net_namespace tx("mtcpd"), rx("mtcpe");
    ASSERT_TRUE(tx.ok() && rx.ok());
    vyn::test::veth_pair link({&tx, "10.200.110.1/24"}, {&rx, "10.200.110.2/24"});
    ASSERT_TRUE(link.ok());
    ASSERT_TRUE(e2e::wait_links_up(tx, {link.name_a()}) && e2e::wait_links_up(rx, {link.name_b()}));
    const std::vector<size_t> sizes(3, 60000);  // four packets each
    e2e::checking_destination dest(sizes, true);
    std::unique_ptr<mtcp_receive> receiver;
    rx.run([&] {
        mtcp_receive::config_type c;
        c.peers = {asio::ip::make_address("10.200.110.1")};
        receiver = std::make_unique<mtcp_receive>(c, &dest);
    });
    ASSERT_FALSE(receiver->failed());
    std::unique_ptr<mtcp_send> sender;
    tx.run([&] {
        mtcp_send::config_type c;
        c.receiver = asio::ip::make_address("10.200.110.2");
        c.port = receiver->port();
        sender = std::make_unique<mtcp_send>(c);
    });
    ASSERT_FALSE(sender->failed());
    ASSERT_FALSE(sender->local());
    std::vector<std::vector<uint8_t>> bytes;
    bytes.reserve(sizes.size());
    mtcp_send::packetize pk;
    std::vector<mtcp_send::packetize::message> framed;
    for (uint32_t i = 0; i < sizes.size(); ++i) {
        bytes.push_back(e2e::make_message(i, sizes[i]));
        framed.push_back(pk([&](size_t m, size_t b) {
            return m == 0 && b == 0 ? block{bytes.back().data(), bytes.back().size()} : block{};
        }).at(0));
    }
    // A tenth of a second each: paced, they would take a quarter second.
    std::atomic<int> failures{0};
    for (auto& f : framed)
        (*sender)(f, {1, 10}, [&](bool ok) {
            if (!ok) ++failures;
        });
    sender.reset();
    EXPECT_TRUE(dest.wait_for(sizes.size(), 5s)) << dest.count() << " of " << sizes.size();
    EXPECT_EQ(dest.damaged(), 0u);
    EXPECT_EQ(failures.load(), 0);
}

TEST(MtcpTransport, PacketsOfALostConnectionGoToTheNextOneAndNoneLeftFails) {
    // A receiver of our own making: it greets the sender's connection, opens
    // one back, then resets the first.
    asio::io_context io;
    tcp::acceptor acc(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::unique_ptr<mtcp_send> sender;
    tcp::socket first(io), back(io);
    ASSERT_NO_FATAL_FAILURE(start_sender_with_two_connections(acc, sender, first, back));
    first.set_option(asio::socket_base::linger(true, 0));
    first.close();  // reset
    std::this_thread::sleep_for(50ms);

    auto msg = e2e::make_message(0, 100000);  // seven packets
    std::atomic<int> oks{0}, fails{0};
    mtcp_send::packetize pk;
    auto frame = [&] {
        return pk([&](size_t m, size_t b) { return m == 0 && b == 0 ? block{msg.data(), msg.size()} : block{}; }).at(0);
    };
    auto done = [&](bool ok) { ok ? ++oks : ++fails; };
    (*sender)(frame(), {0, 0}, done);
    // Every packet arrives on the connection that is left, in sequence.
    std::vector<uint8_t> got;
    uint16_t expected = 0;
    bool last = false;
    while (!last) {
        uint8_t h[6];
        asio::read(back, asio::buffer(h));
        const auto hd = VYN_tcp::tcp_details::instance::message_header_t::load(h);
        std::vector<uint8_t> data(hd.size - 6);
        asio::read(back, asio::buffer(data));
        if (hd.flags & 4) continue;
        EXPECT_EQ(hd.sequence, expected++);
        got.insert(got.end(), data.begin(), data.end());
        last = hd.flags & 2;
    }
    EXPECT_EQ(got, msg);
    wait_until([&] { return oks.load() >= 1; });
    EXPECT_EQ(oks.load(), 1);
    EXPECT_EQ(sender->connection_count(), 1u);

    back.set_option(asio::socket_base::linger(true, 0));
    back.close();
    std::this_thread::sleep_for(50ms);
    (*sender)(frame(), {0, 0}, done);
    wait_until([&] { return fails.load() >= 1; });
    EXPECT_EQ(fails.load(), 1);
    EXPECT_EQ(sender->connection_count(), 0u);
}

TEST(MtcpTransport, APacketCutOffByAFailingConnectionIsWrittenWholeOnTheNext) {
    // Our own receiver: it greets the sender's connection and never reads
    // it (a small receive buffer makes it fill soon), opens one back and
    // reads that. Once the sender is stuck in the middle of a packet on the
    // first connection, that connection is reset.
    asio::io_context io;
    tcp::acceptor acc(io);
    acc.open(tcp::v4());
    acc.set_option(asio::socket_base::receive_buffer_size(65536));
    acc.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acc.listen();
    std::unique_ptr<mtcp_send> sender;
    tcp::socket first(io), back(io);
    ASSERT_NO_FATAL_FAILURE(start_sender_with_two_connections(acc, sender, first, back));

    auto msg = e2e::make_message(1, 12 << 20);  // far more than the first connection holds
    mtcp_send::packetize pk;
    auto framed = pk([&](size_t m, size_t b) { return m == 0 && b == 0 ? block{msg.data(), msg.size()} : block{}; }).at(0);
    std::vector<size_t> offset;  // message offset of each packet's data
    size_t at = 0;
    for (auto* p = framed.get(); p; p = p->next) {
        offset.push_back(at);
        at += p->total - 6;
    }
    ASSERT_EQ(at, msg.size());
    std::atomic<int> oks{0};
    (*sender)(framed, {0, 0}, [&](bool ok) { oks += ok; });

    // Reads packets from `back`, checking each against the message.
    std::mutex lock;
    std::vector<uint16_t> seen;
    std::atomic<int64_t> last_data_ns{0};
    std::atomic<bool> bad{false};
    auto now_ns = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
    last_data_ns = now_ns();
    std::thread reader([&] {
        for (;;) {
            uint8_t h[6];
            asio::error_code ec;
            asio::read(back, asio::buffer(h), ec);
            if (ec) return;
            const auto hd = VYN_tcp::tcp_details::instance::message_header_t::load(h);
            if (hd.size < 6 || hd.sequence >= offset.size()) {
                bad = true;
                return;
            }
            std::vector<uint8_t> data(hd.size - 6);
            asio::read(back, asio::buffer(data), ec);
            if (ec) return;
            last_data_ns = now_ns();
            if (!std::equal(data.begin(), data.end(), msg.begin() + long(offset[hd.sequence]))) bad = true;
            std::lock_guard<std::mutex> l(lock);
            seen.push_back(hd.sequence);
            if (hd.flags & 2) return;
        }
    });
    // The sender is stuck on the first connection once `back` goes quiet.
    while (now_ns() - last_data_ns.load() < 300000000) std::this_thread::sleep_for(20ms);
    size_t before_reset = 0;
    uint16_t last_before_reset = 0;
    {
        std::lock_guard<std::mutex> l(lock);
        before_reset = seen.size();
        if (before_reset) last_before_reset = seen.back();
    }
    first.set_option(asio::socket_base::linger(true, 0));
    first.close();
    reader.join();
    EXPECT_FALSE(bad.load()) << "a packet arrived damaged or out of frame";
    ASSERT_GT(before_reset, 0u);
    ASSERT_GT(seen.size(), before_reset);
    // The packet that was cut off comes next, whole, and every later one follows.
    EXPECT_EQ(seen[before_reset], uint16_t(last_before_reset + 1));
    for (size_t i = before_reset + 1; i < seen.size(); ++i) ASSERT_EQ(seen[i], uint16_t(seen[i - 1] + 1)) << i;
    EXPECT_EQ(seen.back(), offset.size() - 1);
    wait_until([&] { return oks.load() >= 1; });
    EXPECT_EQ(oks.load(), 1);
    EXPECT_EQ(sender->connection_count(), 1u);
}

TEST(MtcpTransport, AFourthCallWaitsWhileThreeMessagesWaitForTheWorker) {
    // Nobody listens on the receiver port: the sender has no connection, and
    // every message completes (as failed) on the worker.
    asio::io_context io;
    tcp::acceptor closed(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const uint16_t port = closed.local_endpoint().port();
    closed.close();
    mtcp_send::config_type c;
    c.receiver = asio::ip::address_v4::loopback();
    c.port = port;
    c.connect_wait_us = 0;
    mtcp_send sender(c);
    ASSERT_FALSE(sender.failed());
    auto msg = e2e::make_message(0, 1000);
    mtcp_send::packetize pk;
    std::vector<mtcp_send::packetize::message> frames;  // one each: the worker writes into its header
    for (int i = 0; i < 5; ++i)
        frames.push_back(
            pk([&](size_t m, size_t b) { return m == 0 && b == 0 ? block{msg.data(), msg.size()} : block{}; }).at(0));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    // The first message's completion holds the worker, as a long write would.
    sender(frames[0], {0, 0}, [&](bool) {
        holding = true;
        released.wait();
    });
    while (!holding) std::this_thread::yield();
    std::atomic<int> returned{0};
    std::thread three([&] {
        for (int i = 1; i <= 3; ++i) {
            sender(frames[size_t(i)], {0, 0}, nullptr);
            ++returned;
        }
    });
    wait_until([&] { return returned.load() >= 3; });
    EXPECT_EQ(returned.load(), 3) << "three messages may wait without blocking the caller";
    std::thread fourth([&] {
        sender(frames[4], {0, 0}, nullptr);
        ++returned;
    });
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(returned.load(), 3) << "the fourth caller went on while three waited";
    release.set_value();
    three.join();
    fourth.join();
    EXPECT_EQ(returned.load(), 4);
}
