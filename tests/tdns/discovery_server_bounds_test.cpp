// Hostile peers on loopback against the bounds of our discovery server: a
// message that multiplies itself, what is stored and what waits half read,
// messages and queues that stall, and a process out of descriptors. Beside
// each attack well-behaved peers are served; the server's peak memory and
// processor time are printed.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <iostream>

#include "tests/support/descriptor_shortage.h"
#include "tests/support/eventually.h"
#include "tests/tdns/server_under_attack.h"

using namespace vyn::tdns;
using namespace vyn::test;
using namespace std::chrono_literals;

namespace {

using bounds = server_under_attack;

double process_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One message of a megabyte, all of it small entries for every listener:
// each listener's text would hold every entry again under its own id. The
// server stops making them at its bound and cuts the sender; the listeners
// stay and the next well-behaved event reaches each of them as it always did.
TEST_F(bounds, OneMessageForEveryListenerMakesNoMoreThanItsBound) {
    serve({});
    constexpr int listener_count = full_scale ? 40 : 10;
    std::vector<std::string> ids(listener_count);
    std::vector<std::unique_ptr<reading_peer>> listeners;
    for (auto& id : ids) listeners.push_back(std::make_unique<reading_peer>(probed("<source/><listener/>", &id)));
    auto honest = probed("<source/><advertiser/>");
    const unique_id source = unique_id::generate();
    honest.write_text(encode_message(source_xml(source, "honest")));
    ASSERT_TRUE(eventually([&] {
        for (auto& l : listeners)
            if (l->texts() < 1) return false;
        return true;
    }));

    std::string body = "<monitor_events><events_type>source</events_type>";
    size_t entries = 0;
    for (; body.size() < (size_t(1) << 20) * 3 / 4 - 64; ++entries) body += "<listener id=\"*\"/>";
    body += "</monitor_events>";
    const server_meter meter;
    auto attacker = probed("<source/><advertiser/>");
    ASSERT_TRUE(attacker.write_text(encode_message(body)));
    EXPECT_TRUE(attacker.closed_by_peer(10s)) << "the sender of the message is cut";
    std::cout << entries << " entries for every one of " << listener_count << " listeners: "
              << meter.text() << "\n";
    if (full_scale) {
        EXPECT_LT(meter.peak_rise_mb(), 64.0);
    }

    const std::string properties = "<property name=\"video-codec\" value=\"tqc\"/>";
    honest.write_text(encode_message(events_for("*", source, properties)));
    for (int i = 0; i < listener_count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(eventually([&] { return listeners[i]->texts() == 2; })) << listeners[i]->texts();
        EXPECT_FALSE(listeners[i]->closed());
        EXPECT_EQ(listeners[i]->last(), events_for(ids[i], source, properties));
    }
    EXPECT_EQ(server->connection_count(), size_t(listener_count + 1));
}

// Stored endpoints are bounded one by one and per connection, and what they
// and the read buffers hold together: past the total, the connections that
// hold most go and a well-behaved advertiser and listener go on.
TEST_F(bounds, StoredEndpointsAndHalfReadMessagesAreBounded) {
    server_limits l;
    l.max_endpoint_bytes = 8 << 10;
    l.max_stored_per_connection = 256 << 10;
    l.max_total_stored = size_t(full_scale ? 24 : 8) << 20;
    serve(l);
    struct attack {
        const char* name;
        bool advertiser;  // else a plain announcer
        std::function<void(nul_text_peer&)> act;
    };
    const std::vector<attack> attacks = {
        {"one endpoint over its bound", true,
         [](nul_text_peer& p) { p.write_text(encode_message(source_xml(unique_id::generate(), std::string(9000, 'n')))); }},
        {"a plain announcement over its bound", false,
         [](nul_text_peer& p) {
             p.write_text("<source><name>" + std::string(9000, 'n') + "</name><port>1</port></source>");
         }},
        {"endpoints past the connection's share", true,
         [](nul_text_peer& p) {
             for (int i = 0; i < 40; ++i)
                 p.write_text(encode_message(source_xml(unique_id::generate(), std::string(4000, 'n'))));
         }},
    };
    for (const auto& a : attacks) {
        SCOPED_TRACE(a.name);
        auto p = a.advertiser ? probed("<source/><advertiser/>") : connect();
        a.act(p);
        EXPECT_TRUE(p.closed_by_peer(2s));
    }
    ASSERT_TRUE(eventually([&] { return server->source_count() == 0; })) << "their endpoints went with them";

    // Connections that each send most of a message and no end.
    auto adv = probed("<source/><advertiser/>");
    std::string lid;
    auto listener = probed("<source/><listener/>", &lid);
    const server_meter meter;
    constexpr int half_read_count = full_scale ? 60 : 20;
    const std::string most_of_a_message(900 << 10, 'x');
    std::vector<nul_text_peer> half_read;
    for (int i = 0; i < half_read_count; ++i) {
        half_read.push_back(connect());
        half_read.back().write_bytes(most_of_a_message);
    }
    const size_t bound = l.max_total_stored;
    size_t cut = 0;
    ASSERT_TRUE(eventually([&] {
        cut = half_read_count + 2 - server->connection_count();
        return cut >= size_t(half_read_count) * (900 << 10) / bound / 2;
    })) << cut;
    std::this_thread::sleep_for(200ms);
    const size_t held = server->stored_bytes();
    std::cout << half_read_count << " half-read megabytes: " << cut << " cut, " << held / 1000000 << " MB held under "
              << bound / 1000000 << "; " << meter.text() << "\n";
    EXPECT_LE(held, bound);
    if (full_scale) {
        EXPECT_LT(meter.peak_rise_mb(), double(bound) / 1e6 + 48);
    }

    const unique_id id = unique_id::generate();
    adv.write_text(encode_message(source_xml(id, "still served")));
    EXPECT_EQ(source_details::from_xml(next(listener), false)->name(), "still served");
    EXPECT_EQ(server->source_count(), 1u);
}

// A message begun and never ended, one sent a byte at a time, and a queue
// that never drains are cut at their timeouts; a peer that reads is not.
TEST_F(bounds, StalledMessagesAndQueuesTimeOut) {
    server_limits l;
    l.message_timeout = 600ms;
    l.drain_timeout = 600ms;
    serve(l);
    auto adv = probed("<source/><advertiser/>");
    auto reader = std::make_unique<reading_peer>(probed("<source/><listener/>"));
    auto stalled_listener = probed("<source/><listener/>");
    auto half = connect();
    half.write_bytes("<query/><source/><adver");
    auto trickle = connect();
    std::atomic<bool> trickling{true};
    std::thread dripper([&] {
        for (int i = 0; trickling && i < 40; ++i, std::this_thread::sleep_for(50ms)) trickle.write_bytes("<");
    });
    // Enough for the stalled listener's kernel buffers to fill, so that its
    // queue waits at the server.
    const std::string big_name(30000, 'b');
    for (int i = 0; i < 250; ++i) adv.write_text(encode_message(source_xml(unique_id::generate(), big_name)));
    // Reading from the stalled listener would drain it: its end is looked at
    // only once the server holds no more than the advertiser and the reader.
    for (auto end = std::chrono::steady_clock::now() + 15s;
         server->connection_count() > 2 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(50ms);

    EXPECT_TRUE(half.closed_by_peer(3s)) << "half a message";
    EXPECT_TRUE(trickle.closed_by_peer(3s)) << "a byte at a time";
    EXPECT_TRUE(stalled_listener.closed_by_peer(5s)) << "a queue that does not drain";
    trickling = false;
    dripper.join();
    // The advertiser, and the listener that reads, stay.
    EXPECT_FALSE(reader->closed());
    EXPECT_EQ(server->connection_count(), 2u);
    adv.write_text(encode_message(source_xml(unique_id::generate(), "after")));
    EXPECT_TRUE(eventually([&] {
        auto d = source_details::from_xml(reader->last(), false);
        return d && d->name() == "after";
    })) << "the reader has " << reader->texts() << " texts";
}

// Out of descriptors, a failed accept waits before it tries again instead
// of spinning; once descriptors are free, the waiting peer is greeted.
TEST_F(bounds, OutOfDescriptorsAcceptBacksOffAndRecovers) {
    serve({});
    const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    double cpu = 0;
    {
        descriptor_shortage shortage;
        ASSERT_TRUE(shortage.active());
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The whole process's time: no file can be opened to read the
        // server thread's, and this thread only sleeps.
        const double before = process_cpu_seconds();
        std::this_thread::sleep_for(1s);
        cpu = process_cpu_seconds() - before;
    }
    std::cout << "one second out of descriptors: " << cpu << " s of processor time\n";
    EXPECT_LT(cpu, 0.2);
    const std::string probe = std::string("<query/><source/><advertiser/>") + '\0';
    ASSERT_EQ(::send(waiting, probe.data(), probe.size(), MSG_NOSIGNAL), ssize_t(probe.size()));
    pollfd p{waiting, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "greeted once descriptors are free";
    char reply[256];
    const ssize_t n = ::recv(waiting, reply, sizeof reply, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(decode_message(std::string(reply, size_t(n) - 1)), "<compatible/>");
    ::close(waiting);
}

// The soft descriptor limit is raised to fit the connection cap.
TEST(DiscoveryServerDescriptors, LimitIsRaisedToFitTheCap) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < 5000) GTEST_SKIP() << "hard limit " << old.rlim_max;
    rlimit low = old;
    low.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    server_limits l;
    l.max_connections = 4096;
    {
        discovery_server s({asio::ip::make_address_v4("127.0.0.1"), 0}, l);
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        EXPECT_GE(now.rlim_cur, rlim_t(4096));
    }
    ::setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace
