/*
 * Drives the TCP client against a scripted peer on loopback and checks what crosses the wire and
 * which callbacks fire. Texts are framed by a NUL byte in both directions, and a lost connection
 * is retried after a short delay, with the greeting sent again if there is one. The peer's accept
 * drops its earlier connection, which is how the tests force a reconnection. Handlers and
 * receivers are declared before the client that uses them, so they are destroyed after it.
 */
#include "tdns/client/tcp_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tdns/wire/message_encoding.h"
#include "tests/support/nul_text_peer.h"

using namespace vyn::tdns;
using namespace std::chrono_literals;
using vyn::test::nul_text_peer;

namespace {

asio::ip::tcp::endpoint loopback(uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

// The short delay keeps reconnection tests quick. The default cap is 16 shifted left by 20, or
// 16777216 bytes.
client_options fast_retry(size_t max_message = size_t(16) << 20) {
    client_options o;
    o.retry_delay = 100ms;
    o.max_message = max_message;
    return o;
}

// Collects received texts under a lock, since the callback may run while the test is waiting. The
// callback captures this object, so it must outlive the client.
struct received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> texts;
    message_callback callback() {
        return [this](const char* t, size_t n) {
            // The text must end in a NUL at exactly the given length, with none inside it.
            EXPECT_EQ(std::strlen(t), n);
            std::lock_guard<std::mutex> g(m);
            texts.emplace_back(t, n);
            cv.notify_all();
        };
    }
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> l(m);
        // Waits for at least the count, so texts that came before the call are included; gives up
        // after five seconds.
        return cv.wait_for(l, 5s, [&] { return texts.size() >= count; });
    }
};

// The counters are atomic because the test reads them while the client is still running.
struct counting_handler : reconnection_handler {
    std::atomic<int> lost{0}, back{0};
    void connection_lost() override { ++lost; }
    void reconnected() override { ++back; }
};

TEST(TcpClient, GreetingAfterEveryConnectionAndFramingOfReceivedTexts) {
    nul_text_peer peer;
    received got;
    client c(loopback(peer.port()), "<query/>", got.callback(), fast_retry());
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.read_text(), "<query/>");
    // Two messages in one write, an empty one, and one split across writes.
    peer.write_bytes(std::string("one\0two\0\0thr", 12));
    // The pause makes it likely that the client reads the unfinished "thr" on its own and has to
    // keep it until the rest comes.
    std::this_thread::sleep_for(50ms);
    // The explicit length keeps the NUL, which a string built from the bare literal would lose.
    peer.write_bytes(std::string("ee\0", 3));
    ASSERT_TRUE(got.wait_for(4));
    // The two adjacent NULs yield an empty text that is delivered, not skipped.
    EXPECT_EQ(got.texts, (std::vector<std::string>{"one", "two", "", "three"}));

    // An unfinished message is dropped with the connection; the greeting comes again.
    peer.write_bytes("half");
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.read_text(), "<query/>");
    peer.write_text("after");
    ASSERT_TRUE(got.wait_for(5));
    // Had "half" been kept across the connections, this would read "halfafter".
    EXPECT_EQ(got.texts.back(), "after");
}

TEST(TcpClient, ManagedClientHearsLossAndReconnectionButNotTheFirstConnection) {
    nul_text_peer peer;
    counting_handler h;
    received got;
    client c(loopback(peer.port()), got.callback(), &h, fast_retry());
    ASSERT_TRUE(peer.accept());
    std::mutex m;
    // The mutex guards nothing here; wait_connected just takes a held lock.
    std::unique_lock<std::mutex> l(m);
    c.wait_connected(l);
    EXPECT_FALSE(c.failed());
    // Leaves time for a mistaken reconnected call on the first connection to show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(h.back.load(), 0);
    ASSERT_TRUE(peer.accept());  // closes the first connection
    // Polls for up to two seconds, 100 rounds of 20 ms.
    for (int i = 0; i < 100 && h.back == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(h.lost.load(), 1);
    EXPECT_EQ(h.back.load(), 1);
}

// The second argument of send means raw. Text is encoded only if it is false and an encoder is
// set, so of the three sends just the last arrives encoded.
TEST(TcpClient, EncodesUnlessRawAndRefusesAfterAbort) {
    // Declared ahead of the client, which is handed a bare pointer to it.
    struct plain_encoder : msg_encoder {
        std::shared_ptr<const std::string> encode(const std::string& t) override {
            return std::make_shared<const std::string>(encode_message(t));
        }
        std::string decode(const char* t) override { return decode_message(t); }
    } enc;
    nul_text_peer peer;
    counting_handler h;
    client c(loopback(peer.port()), nullptr, &h, fast_retry());
    ASSERT_TRUE(peer.accept());
    std::mutex m;
    std::unique_lock<std::mutex> l(m);
    c.wait_connected(l);
    EXPECT_TRUE(c.send("<before/>", false));  // no encoder yet: as it is
    c.set_encoder(&enc);
    EXPECT_TRUE(c.send("<query/>", true));
    EXPECT_TRUE(c.send("<query_sources/>", false));
    EXPECT_EQ(peer.read_text(), "<before/>");
    EXPECT_EQ(peer.read_text(), "<query/>");
    EXPECT_EQ(peer.read_text(), "AnYAaF8W/lHzj/U3qekl6w==");
    c.abort();
    EXPECT_FALSE(c.send("<late/>", false));
    c.wait_connected(l);  // returns at once
}

TEST(TcpClient, WaitConnectedEndsOnAbortWithItsText) {
    // Nothing listens: the client keeps trying until aborted.
    uint16_t port;
    {
        // Takes a port and releases it at the end of the scope, leaving an endpoint that should
        // refuse connections.
        nul_text_peer gone;
        port = gone.port();
    }
    counting_handler h;
    client c(loopback(port), nullptr, &h, fast_retry());
    std::thread aborter([&] {
        std::this_thread::sleep_for(300ms);
        c.abort();
    });
    std::mutex m;
    std::unique_lock<std::mutex> l(m);
    c.wait_connected(l);
    aborter.join();
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(c.last_error(), "TCP connection was aborted");
    // Failed attempts count as losses even though no connection was ever made. With 100 ms between
    // tries, the 300 ms before the abort leave room for at least two.
    EXPECT_GE(h.lost.load(), 2);  // retried meanwhile
}

TEST(TcpClient, ConcurrentSendersNeverInterleaveOnTheWire) {
    nul_text_peer peer;
    counting_handler h;
    client c(loopback(peer.port()), nullptr, &h, fast_retry());
    ASSERT_TRUE(peer.accept());
    std::mutex m;
    std::unique_lock<std::mutex> l(m);
    c.wait_connected(l);
    constexpr int per_thread = 200;
    auto writer = [&](char letter) {
        // The length encodes the position and the letter the sender, so the reader can check both
        // without a header: the third text from a sender is 5002 bytes.
        for (int i = 0; i < per_thread; ++i) c.send(std::string(5000 + i, letter), true);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    std::set<std::string> seen;
    int next_a = 0, next_b = 0;
    for (int i = 0; i < 2 * per_thread; ++i) {
        auto t = peer.read_text();
        ASSERT_TRUE(t) << i;
        ASSERT_FALSE(t->empty());
        char letter = (*t)[0];
        // A single foreign letter would mean that bytes of the other thread's message got in
        // between.
        ASSERT_EQ(t->find_first_not_of(letter), std::string::npos) << "bytes of two messages mixed";
        int& next = letter == 'a' ? next_a : next_b;
        // The two threads may alternate in any way, but each one's lengths must rise by one
        // without gaps.
        ASSERT_EQ(t->size(), size_t(5000 + next++)) << "order of one sender kept";
    }
    a.join();
    b.join();
}

TEST(TcpClient, OverlongMessageClosesAndReconnects) {
    nul_text_peer peer;
    counting_handler h;
    received got;
    client c(loopback(peer.port()), got.callback(), &h, fast_retry(4096));
    ASSERT_TRUE(peer.accept());
    peer.write_bytes(std::string(3000, 'x'));
    std::this_thread::sleep_for(50ms);
    // The first 3000 bytes fit under the cap of 4096; these take the unfinished message to 6000,
    // so the client closes without waiting for a NUL.
    peer.write_bytes(std::string(3000, 'x'));  // 6000 bytes, no NUL
    EXPECT_TRUE(peer.closed_by_peer());
    ASSERT_TRUE(peer.accept());
    peer.write_text(std::string(4000, 'y'));  // within the cap
    ASSERT_TRUE(got.wait_for(1));
    // The new connection starts with an empty buffer: 4000 bytes pass, which they would not on top
    // of leftovers.
    EXPECT_EQ(got.texts[0].size(), 4000u);
    EXPECT_EQ(h.lost.load(), 1);
}

// A port nothing listens on: bound, then closed again.
uint16_t closed_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, loopback(0));
    const uint16_t port = a.local_endpoint().port();
    a.close();
    return port;
}

TEST(TcpClient, AServerThatDoesNotAnswerIsSaidOnceWhileTriedAgain) {
    const uint16_t port = closed_port();
    counting_handler h;
    received got;
    // Capturing starts before the client exists, and the inner scope destroys the client before
    // the text is fetched, so the capture covers its whole life.
    testing::internal::CaptureStderr();
    {
        client c(loopback(port), got.callback(), &h, fast_retry());
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (h.lost < 3 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_GE(h.lost, 3);
    // Comparing the whole output, not searching in it, proves that three or more failures produced
    // the line just once.
    EXPECT_EQ(said, "vyn: settings: the discovery server 127.0.0.1:" + std::to_string(port) +
                        " cannot be reached; it is tried again until it answers\n");
}

}  // namespace
