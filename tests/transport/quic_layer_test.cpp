// The QUIC layer on loopback: listener, shared connections, streams, sends
// completed on acknowledgement, refused streams.
#include <gtest/gtest.h>

#include <arpa/inet.h>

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

quic_addr loopback(uint16_t port) {
    quic_addr a{};
    a.v4.sin_family = AF_INET;
    a.v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr_set_port(a, port);
    return a;
}

// A receiving end: takes every peer stream and keeps its bytes.
struct sink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<stream_type> streams;
    std::vector<uint8_t> bytes;
    int closed = 0;
    bool refuse = false;

    void attach(details::connection_manager_type& manager) {
        manager.set_peer_stream_handler([this](stream_type& s) {
            if (refuse) return;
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
                    return n;
                });
            std::lock_guard lock(m);
            streams.push_back(std::move(taken));
        });
    }
    bool wait_bytes(size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 10s, [&] { return bytes.size() >= n; });
    }
};

struct layer : testing::Test {
    std::unique_ptr<details::registration_type> registration =
        details::registration_type::create({"VYN_SDK_v5"}, handshake::builtin_provider());
    std::unique_ptr<details::connection_manager_type> manager = details::connection_manager_type::create(&registration);
    std::unique_ptr<listener_type> listener;
    sink receiver;

    void SetUp() override {
        ASSERT_TRUE(registration && manager);
        receiver.attach(*manager);
        listener_settings_type ls;
        ls.encryption = false;
        listener = listener_type::create(registration.get(), ls);
        ASSERT_TRUE(listener->start(manager.get()));
        ASSERT_NE(addr_port(listener->settings().address), 0);
    }
    void TearDown() override {
        listener.reset();
        manager.reset();
    }
    connection_settings_type to_listener(uint32_t disconnect = 0) {
        connection_settings_type s;
        s.remote_address = loopback(addr_port(listener->settings().address));
        s.encryption = false;
        s.disconnect_timeout_ms = disconnect;
        return s;
    }
};

}  // namespace

TEST_F(layer, SendsArriveInOrderAndCompleteOnce) {
    stream_type s = manager->open_stream(to_listener());
    ASSERT_TRUE(s);
    EXPECT_EQ(s.settings().negotiated_alpn, "VYN_SDK_v5");
    ASSERT_TRUE(s.open([] {}, [](const uint8_t*, uint32_t n) { return n; }));
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    std::atomic<int> completions{0}, ok{0};
    const int sends = 50;
    for (int i = 0; i < sends; ++i) {
        const uint8_t* parts[3] = {data.data(), data.data() + 1000, data.data() + 1000};
        const uint32_t lengths[3] = {1000, 0, 5000};
        ASSERT_TRUE(s.send(3, parts, lengths, [&](bool good) {
            ++completions;
            ok += good;
        }));
    }
    ASSERT_TRUE(receiver.wait_bytes(sends * 6000));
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
    auto first = a.impl()->connection().shared_from_this();
    a = stream_type();
    b = stream_type();
    stream_type d = manager->open_stream(to_listener());
    ASSERT_TRUE(d);
    EXPECT_NE(d.impl()->connection().shared_from_this(), first);
}

TEST_F(layer, PortZeroRequestsReuseOrFail) {
    connection_settings_type any = to_listener();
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
    bool in_use = false;
    EXPECT_FALSE(second->start(manager.get(), &in_use));
    EXPECT_TRUE(in_use);
}

TEST_F(layer, RefusedStreamEndsTheSendersStream) {
    receiver.refuse = true;
    stream_type s = manager->open_stream(to_listener());
    ASSERT_TRUE(s);
    std::atomic<bool> closed{false};
    ASSERT_TRUE(s.open([&] { closed = true; }, [](const uint8_t*, uint32_t n) { return n; }));
    std::atomic<int> result{-1};
    const uint8_t byte = 1;
    const uint8_t* p = &byte;
    const uint32_t n = 1;
    s.send(1, &p, &n, [&](bool ok) { result = ok; });
    for (int i = 0; i < 300 && !closed; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(closed);
}

TEST_F(layer, NoListenerMeansNoStream) {
    connection_settings_type s = to_listener(500);
    const uint16_t port = addr_port(listener->settings().address);
    listener.reset();
    addr_set_port(s.remote_address, port);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager->open_stream(s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
}
