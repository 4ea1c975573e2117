// The QUIC layer on loopback: listener, shared connections, streams, sends
// completed on acknowledgement, refused streams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/quic/connection_impl.h"
#include "platform/quic/connection_manager.h"
#include "platform/quic/listener.h"
#include "platform/quic/registration.h"
#include "transport/quic/handshake/builtin_provider.h"

using namespace qor_quic;
using namespace std::chrono_literals;

namespace {

// Port 0 leaves the choice to the system when the address is bound.
quic_addr loopback(uint16_t port) {
    quic_addr a{};
    a.v4.sin_family = AF_INET;
    a.v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr_set_port(a, port);
    return a;
}

// A receiving end: takes every peer stream and keeps its bytes.
struct sink {
    // Guards streams, bytes and closed, which the stream handlers change while the test waits on
    // cv.
    std::mutex m;
    std::condition_variable cv;
    std::vector<stream_type> streams;
    std::vector<uint8_t> bytes;
    int closed = 0;
    // Read without the mutex, so it is set before the stream it should affect is opened.
    bool refuse = false;

    void attach(details::connection_manager_type& manager) {
        manager.set_peer_stream_handler([this](stream_type& s) {
            // Returning without take() is how a stream is refused.
            if (refuse) return;
            // Ownership moves from the manager's reference into this object, and then into
            // streams, which keeps the stream open after the handler returns.
            stream_type taken(s.take());
            taken.open(
                [this] {
                    std::lock_guard lock(m);
                    ++closed;
                    cv.notify_all();
                },
                [this](const uint8_t* d, uint32_t n) {
                    std::lock_guard lock(m);
                    bytes.insert(bytes.end(), d, d + n);
                    cv.notify_all();
                    // Answering with n takes the whole offer, so no byte is offered twice.
                    return n;
                });
            // Locked only after open: both handlers lock m as well, and one called during open
            // would otherwise meet a lock its own thread holds.
            std::lock_guard lock(m);
            streams.push_back(std::move(taken));
        });
    }
    bool wait_bytes(size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 10s, [&] { return bytes.size() >= n; });
    }
};

// One manager plays both sides: it opens the outgoing streams and receives those that arrive
// through the listener. The registration is declared first and so destroyed last, after everything
// that was created from it.
struct layer : testing::Test {
    std::unique_ptr<details::registration_type> registration =
        details::registration_type::create({"VYN_SDK_v5"}, handshake::builtin_provider());
    std::unique_ptr<details::connection_manager_type> manager = details::connection_manager_type::create(&registration);
    std::unique_ptr<listener_type> listener;
    sink receiver;

    void SetUp() override {
        ASSERT_TRUE(registration && manager);
        // Attached before the listener starts, so no stream can arrive while there is no handler.
        receiver.attach(*manager);
        listener_settings_type ls;
        ls.encryption = false;
        listener = listener_type::create(registration.get(), ls);
        ASSERT_TRUE(listener->start(manager.get()));
        // The settings now show the port really bound, which to_listener reads to reach this
        // listener.
        ASSERT_NE(addr_port(listener->settings().address), 0);
    }
    // Listener and manager go while receiver still exists, because the manager's handler holds a
    // pointer to it.
    void TearDown() override {
        listener.reset();
        manager.reset();
    }
    // The disconnect timeout counts when settings are compared: another value gives another
    // connection.
    connection_settings_type to_listener(uint32_t disconnect = 0) {
        connection_settings_type s;
        s.remote_address = loopback(addr_port(listener->settings().address));
        s.encryption = false;
        s.disconnect_timeout_ms = disconnect;
        return s;
    }
    // Sends one message of ten bytes, which stay valid for the fixture's life.
    void send_ten(stream_type& s) {
        const uint8_t* p = ten.data();
        const uint32_t n = uint32_t(ten.size());
        s.send(1, &p, &n, nullptr);
    }
    const std::vector<uint8_t> ten = std::vector<uint8_t>(10, 1);
};

}  // namespace

TEST_F(layer, SendsArriveInOrderAndCompleteOnce) {
    stream_type s = manager->open_stream(to_listener());
    ASSERT_TRUE(s);
    EXPECT_EQ(s.settings().negotiated_alpn, "VYN_SDK_v5");
    ASSERT_TRUE(s.open([] {}, [](const uint8_t*, uint32_t n) { return n; }));
    std::vector<uint8_t> data(300000);
    // The pattern repeats only every 256 bytes, as 7 is odd, so parts that arrive swapped or
    // shifted do not match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    std::atomic<int> completions{0}, ok{0};
    const int sends = 50;
    for (int i = 0; i < sends; ++i) {
        // Three parts with an empty one in the middle. The third starts where the first ends, so
        // each send must arrive as the first 6000 bytes of data in one piece.
        const uint8_t* parts[3] = {data.data(), data.data() + 1000, data.data() + 1000};
        const uint32_t lengths[3] = {1000, 0, 5000};
        ASSERT_TRUE(s.send(3, parts, lengths, [&](bool good) {
            ++completions;
            ok += good;
        }));
    }
    ASSERT_TRUE(receiver.wait_bytes(sends * 6000));
    // Completion follows the acknowledgement and can come after the bytes have arrived, so up to 2
    // s more are allowed. The exact count below also catches a completion called twice.
    for (int i = 0; i < 200 && completions < sends; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(completions.load(), sends);
    EXPECT_EQ(ok.load(), sends);
    std::lock_guard lock(receiver.m);
    ASSERT_EQ(receiver.bytes.size(), size_t(sends * 6000));
    for (int i = 0; i < sends; ++i) {
        ASSERT_TRUE(std::equal(data.begin(), data.begin() + 6000, receiver.bytes.begin() + i * 6000));
    }
}

TEST_F(layer, EqualSettingsShareOneConnectionUntilTheLastStreamGoes) {
    stream_type a = manager->open_stream(to_listener());
    stream_type b = manager->open_stream(to_listener());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.impl()->connection().shared_from_this(), b.impl()->connection().shared_from_this());
    stream_type c = manager->open_stream(to_listener(2000));
    ASSERT_TRUE(c);
    EXPECT_NE(a.impl()->connection().shared_from_this(), c.impl()->connection().shared_from_this());
    // Holding the old connection keeps its address in use. A new one could otherwise be placed at
    // the same address and look equal in the last check.
    auto first = a.impl()->connection().shared_from_this();
    // a and b were the only streams on that connection. c has its own and does not keep this one
    // in use.
    a = stream_type();
    b = stream_type();
    stream_type d = manager->open_stream(to_listener());
    ASSERT_TRUE(d);
    EXPECT_NE(d.impl()->connection().shared_from_this(), first);
}

TEST_F(layer, PortZeroRequestsReuseOrFail) {
    connection_settings_type any = to_listener();
    // Port 0 names no target to connect to, so the request can only join a connection to the same
    // host. None exists yet and it fails; once a is open, the same request succeeds.
    addr_set_port(any.remote_address, 0);
    EXPECT_FALSE(manager->open_stream(any));
    stream_type a = manager->open_stream(to_listener());
    ASSERT_TRUE(a);
    stream_type b = manager->open_stream(any);
    ASSERT_TRUE(b);
    EXPECT_EQ(a.impl()->connection().shared_from_this(), b.impl()->connection().shared_from_this());
}

TEST_F(layer, SecondListenerOnAHeldPortIsAddressInUse) {
    listener_settings_type ls;
    ls.address = loopback(addr_port(listener->settings().address));
    auto second = listener_type::create(registration.get(), ls);
    // Starts as false, so the true expected below must come from start(). It tells a port in use
    // from other failures.
    bool in_use = false;
    EXPECT_FALSE(second->start(manager.get(), &in_use));
    EXPECT_TRUE(in_use);
}

TEST_F(layer, RefusedStreamEndsTheSendersStream) {
    receiver.refuse = true;
    stream_type s = manager->open_stream(to_listener());
    ASSERT_TRUE(s);
    std::atomic<bool> closed{false};
    // Opening succeeds on this side even though the peer will refuse; the sender learns of it
    // later through its close handler.
    ASSERT_TRUE(s.open([&] { closed = true; }, [](const uint8_t*, uint32_t n) { return n; }));
    std::atomic<int> result{-1};
    const uint8_t byte = 1;
    const uint8_t* p = &byte;
    const uint32_t n = 1;
    // A QUIC peer learns of a stream from its first frame, so a byte is sent to make the refusing
    // handler run.
    s.send(1, &p, &n, [&](bool ok) { result = ok; });
    for (int i = 0; i < 300 && !closed; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(closed);
}

TEST_F(layer, NoListenerMeansNoStream) {
    // The settings and the port are read before the reset, as both come from the listener.
    connection_settings_type s = to_listener(500);
    const uint16_t port = addr_port(listener->settings().address);
    listener.reset();
    addr_set_port(s.remote_address, port);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager->open_stream(s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
}

// An attempt that can never complete its handshake ends: at once when the
// system answers that nobody takes the port, within the disconnect timeout
// when every packet vanishes. Either way the caller gets no stream and goes
// on without QUIC.
TEST_F(layer, UnansweredAttemptEndsWithoutAStream) {
    // Bound but never read: packets to this port get neither an answer nor a refusal. It stays
    // open until after the loop, or its port would start to refuse.
    const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    quic_addr bound = loopback(0);
    ASSERT_EQ(::bind(silent, &bound.sa, sizeof(sockaddr_in)), 0);
    socklen_t n = sizeof(sockaddr_in);
    ASSERT_EQ(::getsockname(silent, &bound.sa, &n), 0);
    // Bound only to learn a port that is free, then closed.
    const int closed = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    quic_addr refused = loopback(0);
    ASSERT_EQ(::bind(closed, &refused.sa, sizeof(sockaddr_in)), 0);
    // Set again because getsockname writes the length back through this pointer.
    n = sizeof(sockaddr_in);
    ASSERT_EQ(::getsockname(closed, &refused.sa, &n), 0);
    ::close(closed);  // the port is free again: the system refuses what comes to it
    struct row {
        const char* name;
        uint16_t port;
        uint32_t disconnect_ms;
        std::chrono::milliseconds within;
    } rows[] = {
        // Well inside the 5 s the connection would otherwise wait.
        {"refused port", addr_port(refused), 5000, 1500ms},
        // The timeout is at least three probe times (3 s before any reply).
        {"silent port", addr_port(bound), 1000, 4500ms},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        connection_settings_type s = to_listener(r.disconnect_ms);
        addr_set_port(s.remote_address, r.port);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(manager->open_stream(s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, r.within);
    }
    ::close(silent);
}

// How a data handler's answer decides how often it is called: all of the
// offer once, one byte at a time, or all ones for the whole offer.
TEST_F(layer, DataHandlerAnswersDecideTheOffers) {
    struct row {
        uint32_t answer;
        int calls;
    };
    // With 100 bytes sent, all ones takes the offer in a single call, while an answer of 1 leaves
    // 99, then 98, and so needs 100 calls.
    for (const row r : {row{0xFFFFFFFFu, 1}, row{1, 100}}) {
        SCOPED_TRACE(r.answer);
        std::atomic<int> calls{0};
        std::atomic<size_t> bytes{0};
        manager->set_peer_stream_handler([&](stream_type& s) {
            stream_type taken(s.take());
            taken.open([] {}, [&, r](const uint8_t*, uint32_t n) {
                ++calls;
                // An answer above n means the whole offer, so only n is added to the byte count.
                const uint32_t used = std::min(r.answer, n);
                bytes += used;
                return r.answer;
            });
            // Kept in receiver, because taken would otherwise end with this handler and close the
            // stream before its data came.
            std::lock_guard lock(receiver.m);
            receiver.streams.push_back(std::move(taken));
        });
        stream_type s = manager->open_stream(to_listener());
        ASSERT_TRUE(s && s.open([] {}, [](const uint8_t*, uint32_t n) { return n; }));
        std::vector<uint8_t> data(100, 7);
        const uint8_t* p = data.data();
        const uint32_t n = 100;
        std::atomic<bool> done{false};
        ASSERT_TRUE(s.send(1, &p, &n, [&](bool) { done = true; }));
        // Waits up to a second for the completion and the bytes. The one-byte row must reach all
        // 100; in the other, the first byte counted already means the single call has happened.
        for (int i = 0; i < 500 && (!done || bytes < (r.answer == 1 ? 100u : 1u)); ++i) std::this_thread::sleep_for(2ms);
        EXPECT_EQ(calls.load(), r.calls);
    }
}

// A close from inside the stream's own data handler lets go at once; one
// from another thread waits until the stream has ended.
TEST_F(layer, CloseInsideTheHandlerDoesNotWait) {
    std::atomic<int> calls{0};
    std::atomic<bool> closed_fast{false};
    // Shared by the test and both handlers, so the stream object outlives the handler that fills
    // it.
    std::shared_ptr<stream_type> held = std::make_shared<stream_type>();
    manager->set_peer_stream_handler([&, held](stream_type& s) {
        *held = stream_type(s.take());
        held->open([] {}, [&, held](const uint8_t*, uint32_t n) {
            ++calls;
            const auto t0 = std::chrono::steady_clock::now();
            // This runs inside the handler that a normal close waits for; waiting here would mean
            // waiting for itself.
            held->close();
            closed_fast = std::chrono::steady_clock::now() - t0 < 50ms;
            return n;
        });
    });
    stream_type s = manager->open_stream(to_listener());
    ASSERT_TRUE(s && s.open([] {}, [](const uint8_t*, uint32_t n) { return n; }));
    send_ten(s);
    for (int i = 0; i < 500 && calls == 0; ++i) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(50ms);
    send_ten(s);  // no longer offered to the detached handler
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(closed_fast);
    std::atomic<bool> ended{false};
    stream_type t = manager->open_stream(to_listener());
    ASSERT_TRUE(t && t.open([&] { ended = true; }, [](const uint8_t*, uint32_t n) { return n; }));
    send_ten(t);
    // Called from outside the handlers, so this close has to wait for the end event.
    EXPECT_TRUE(t.close());
    EXPECT_TRUE(ended);  // the end event ran before close returned
    // The handler refers to locals of this test, so it is removed before they go.
    manager->set_peer_stream_handler(nullptr);
}

// Who ended a connection: the peer (initiator 2) or the transport (1).
TEST_F(layer, ClosedReasonNamesWhoEndedIt) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<closed_reason_type> reasons;
    auto open_one = [&](uint32_t disconnect) {
        // Opened directly and not through the manager, so that close_all below ends only the
        // accepted side and this end sees a close by its peer.
        auto c = std::make_unique<connection_type>(connection_type::outgoing(*registration, to_listener(disconnect)));
        std::atomic<bool> up{false};
        EXPECT_TRUE(c->open([&] { up = true; },
                            [&](const closed_reason_type& r) {
                                std::lock_guard lock(m);
                                reasons.push_back(r);
                                cv.notify_all();
                            },
                            nullptr));
        for (int i = 0; i < 500 && !up; ++i) std::this_thread::sleep_for(2ms);
        EXPECT_TRUE(up);
        return c;
    };
    auto by_peer = open_one(0);
    manager->close_all();  // the listening side ends its accepted connections
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return reasons.size() == 1; }));
        EXPECT_EQ(reasons[0].initiator, 2u);
    }
    // A second connection with a short timeout, as the first has already ended. Its reason is the
    // second entry, and here the status must be an error as well.
    auto idle = open_one(300);
    listener->stop();  // nothing answers any more: the transport gives up
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return reasons.size() == 2; }));
        EXPECT_EQ(reasons[1].initiator, 1u);
        EXPECT_NE(reasons[1].status, 0u);
    }
}

// An owner that closes a stream whose close handler is still running (the
// connection ended under it) must not get close() back before the handler
// has returned: the owner frees what the handler touches right after.
TEST_F(layer, CloseWaitsForACloseHandlerStillRunning) {
    std::atomic<bool> started{false}, finished{false};
    std::shared_ptr<stream_type> held = std::make_shared<stream_type>();
    std::atomic<bool> taken{false};
    manager->set_peer_stream_handler([&, held](stream_type& s) {
        *held = stream_type(s.take());
        held->open(
            [&] {
                started = true;
                // Holds the handler open long enough for close() to be called while it runs.
                std::this_thread::sleep_for(200ms);
                finished = true;
            },
            [](const uint8_t*, uint32_t n) { return n; });
        taken = true;
    });
    stream_type s = manager->open_stream(to_listener());
    ASSERT_TRUE(s && s.open([] {}, [](const uint8_t*, uint32_t n) { return n; }));
    send_ten(s);
    for (int i = 0; i < 2500 && !taken; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(taken);
    // On its own thread, so this one is free to call close() while the close handler sleeps.
    std::thread ender([&] { manager->close_all(); });  // the receiving side's connection ends
    for (int i = 0; i < 2500 && !started; ++i) std::this_thread::sleep_for(2ms);
    // Without this the close below could come before the handler began, and the case under test
    // would not occur.
    ASSERT_TRUE(started);
    EXPECT_TRUE(held->close());
    EXPECT_TRUE(finished);  // close returned only after the handler did
    ender.join();
    manager->set_peer_stream_handler(nullptr);
}
