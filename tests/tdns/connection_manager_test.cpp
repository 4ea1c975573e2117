/*
 * Drives the client's connection thread against a scripted loopback server and checks what the
 * client sends, which callbacks fire and which error text remains. A small subclass supplies the
 * handshake: it sends a probe, reads the answer as compatible or not, and counts connects and
 * disconnects. Time for the check comes from a clock the test moves by hand, while sleeps and
 * retry delays run in real time. Each test plays the server's side step by step, accepting and
 * reading the probe before it answers, stays silent or stops the client. The last test puts a real
 * source listener through the same handshake while the process has no free descriptors.
 */
#include "tdns/client/message_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tdns/listener/endpoint_listeners.h"
#include "tests/support/descriptor_shortage.h"
#include "tests/support/eventually.h"

#include "tests/support/nul_text_peer.h"
#include "tests/support/recording_listener_handler.h"

using namespace vyn::tdns;
using namespace std::chrono_literals;
using vyn::test::eventually;
using vyn::test::nul_text_peer;

namespace {

// Advances only when the test says so.
struct test_clock {
    // Atomic because the test moves it while the client reads the clock from its own thread.
    std::atomic<int64_t> offset_ms{0};
    std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point now() const { return base + std::chrono::milliseconds(offset_ms.load()); }
};

message_client_options options_with(test_clock& clock) {
    message_client_options o;
    o.client.retry_delay = 100ms;
    o.check_slice = 20ms;
    // Holds the clock by reference, so the clock must outlive the client; the tests declare it
    // first for that reason.
    o.now = [&clock] { return clock.now(); };
    return o;
}

// A source advertiser reduced to its handshake.
class probing_client : public message_client {
public:
    probing_client(uint16_t port, message_client_options o)
        : message_client({asio::ip::make_address_v4("127.0.0.1"), port}, o) {}
    // Stops here, while the counters and the overrides below still exist; in the base destructor
    // virtual calls would no longer reach them.
    ~probing_client() override { stop(); }
    std::atomic<int> connected{0}, disconnected{0};

protected:
    void connection_lost() override { clear_queue(); }
    void on_connected() override {
        ++connected;
        message_client::on_connected();
    }
    void on_disconnected() override {
        ++disconnected;
        stop_writer();
    }
    void on_stopped() override { stop_writer(); }
    // The plain list is matched as it arrived, the compatible answer only after decoding. The
    // second pattern leaves off the closing bracket and looks at 12 characters, so whatever
    // follows the tag does not matter. Any other text leaves the question open and the check goes
    // on waiting.
    void handle_server_message(const std::string& text) override {
        if (text.compare(0, 9, "<sources>") == 0) return set_compatible(false);
        if (decode_message(text.c_str()).compare(0, 12, "<compatible/") == 0) set_compatible(true);
    }
    std::string probe_tag() const override { return "<source/><advertiser/>"; }
    std::string kind_tag() const override { return "<advertiser/><source/>"; }
};

TEST(Handshake, CompatibleServerGetsTheQueuedMessagesInOrder) {
    nul_text_peer peer;
    test_clock clock;
    probing_client c(peer.port(), options_with(clock));
    EXPECT_FALSE(c.send_now("<early/>"));  // nothing to send through yet
    EXPECT_TRUE(c.post("<one/>"));
    EXPECT_TRUE(c.post_all({"<two/>", "<three/>"}));
    c.start();
    ASSERT_TRUE(peer.accept());
    // The probe travels unencoded and alone: the three messages already queued stay back until the
    // server has answered.
    EXPECT_EQ(peer.read_text(), "<query/><source/><advertiser/>");
    peer.write_text(encode_message("<compatible/>"));
    for (const char* want : {"<one/>", "<two/>", "<three/>"}) EXPECT_EQ(decode_message(*peer.read_text()), want);
    // The count rises on the client's thread, so it is waited for rather than read once.
    EXPECT_TRUE(eventually([&] { return c.connected == 1; }));
    EXPECT_TRUE(c.send_now("<now/>"));
    EXPECT_EQ(decode_message(*peer.read_text()), "<now/>");
    EXPECT_FALSE(c.has_error());
}

TEST(Handshake, FailuresRecordTheirTexts) {
    struct outcome {
        const char* name;
        const char* error;
    };
    for (const outcome& o :
         {outcome{"plain server lists sources", "The discovery server we connected to is incompatible with receiver listener"},
          outcome{"no answer in 30 s",
                  "We weren't able to check for compatibility with the server, probably due to timeout"}}) {
        SCOPED_TRACE(o.name);
        nul_text_peer peer;
        test_clock clock;
        probing_client c(peer.port(), options_with(clock));
        c.start();
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(peer.read_text());
        if (std::string(o.name).find("plain") == 0) {
            peer.write_text("<sources></sources>");  // raw, at once
        } else {
            std::this_thread::sleep_for(100ms);
            // The 100 ms of real sleep spans about five check slices of 20 ms, yet the test clock
            // has not moved, so a disconnect here would mean the timeout ignores the supplied
            // clock.
            EXPECT_EQ(c.disconnected.load(), 0) << "gave up before the timeout";
            // One millisecond past the 30 s limit, so the next slice gives up without a real wait.
            clock.offset_ms = 30001;
        }
        ASSERT_TRUE(eventually([&] { return c.has_error(); }));
        EXPECT_EQ(c.error_text(), o.error);
        EXPECT_EQ(c.disconnected.load(), 1);
        EXPECT_FALSE(c.is_usable());
        EXPECT_FALSE(c.post("<after/>"));
        EXPECT_FALSE(c.send_now("<after/>"));
        EXPECT_TRUE(peer.closed_by_peer());
    }
}

TEST(Handshake, StopWhileWaitingForTheServerEndsWithAbortText) {
    uint16_t port;
    {
        // Taking a port and releasing it at once leaves a number nobody listens on, so connecting
        // keeps failing.
        nul_text_peer gone;
        port = gone.port();
    }
    test_clock clock;
    probing_client c(port, options_with(clock));
    c.start();
    // Longer than the 100 ms retry delay, so the stop lands among the retries and not before the
    // first attempt.
    std::this_thread::sleep_for(150ms);
    c.stop();
    EXPECT_EQ(c.error_text(), "Connection was aborted");
    c.start();  // after stop: nothing
    EXPECT_FALSE(c.is_connecting());
}

TEST(Handshake, StopDuringTheCheckEndsIt) {
    nul_text_peer peer;
    test_clock clock;
    probing_client c(peer.port(), options_with(clock));
    c.start();
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.read_text());
    auto t0 = std::chrono::steady_clock::now();
    // The server never answers and the test clock stands still, so neither a reply nor the timeout
    // can end the check; only the stop can. The 2 s limit is therefore measured on the real clock.
    c.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_TRUE(c.has_error());
    EXPECT_EQ(c.connected.load(), 0);
}

// A process out of descriptors cannot make the TCP client: the listener
// hears it failed, and the manager tries again after the retry delay. When
// descriptors come back it connects and asks for the list it could not ask
// for before; when it is stopped meanwhile it hears that it stopped.
TEST(Handshake, AClientThatCannotBeMadeIsTriedAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "runs in the plain build: the sanitizer runtimes fail without free descriptors";
#endif
    for (const bool comes_back : {true, false}) {
        SCOPED_TRACE(comes_back ? "descriptors come back" : "stopped while out of them");
        // Made before the shortage begins, since its listening socket needs a descriptor of its
        // own.
        nul_text_peer server;
        vyn::test::recording_handler log;
        test_clock clock;
        auto o = options_with(clock);
        o.client.retry_delay = 200ms;
        vyn::test::descriptor_shortage shortage;
        ASSERT_TRUE(shortage.active());
        auto l = source_listener::make({asio::ip::make_address_v4("127.0.0.1"), server.port()}, &log, o);
        ASSERT_TRUE(eventually([&] { return !log.status_list().empty(); }));
        EXPECT_EQ(log.status_list(), std::vector<uint32_t>{status_failed});
        EXPECT_EQ(l->error_text(), "Unable to instantiate TCP client");
        // With a delay of 200 ms, retries fall at about 200 and 400 ms, and the next would come at
        // 600.
        std::this_thread::sleep_for(500ms);  // two more attempts fail, quietly
        if (!comes_back) {
            // Destroyed before the descriptors return, so no retry can connect in between and add
            // a status to the list.
            l->destroy();
            shortage.end();
            EXPECT_EQ(log.status_list(), (std::vector<uint32_t>{status_failed, status_stopped, status_destroyed}));
            continue;
        }
        shortage.end();
        ASSERT_TRUE(server.accept());
        EXPECT_EQ(server.read_text(), "<query/><source/><listener/>");
        server.write_text(encode_message("<compatible/><listener_id>" + std::string(63, 'q') + "</listener_id>"));
        EXPECT_EQ(decode_message(server.read_text().value_or("")), "<query_sources/>");
        ASSERT_TRUE(eventually([&] { return log.status_list().size() == 2; }));
        // The failed retries added nothing: one failure is reported for the whole outage, then the
        // connection.
        EXPECT_EQ(log.status_list(), (std::vector<uint32_t>{status_failed, status_connected}));
        EXPECT_EQ(l->error_text(), "");
        server.write_text(encode_message("<source><source_id>6a1b2c3d-1a2b-4c3d-8e4f-0a1b2c3d4e5f</source_id><name>S"
                                         "</name><address>10.1.1.1</address><port>5961</port></source>"));
        EXPECT_EQ(l->wait_for_change(0, 5000), 1u);
    }
}

}  // namespace
