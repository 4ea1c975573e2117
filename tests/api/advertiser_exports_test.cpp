// Advertisers and listeners as applications see them, across namespaces:
// our discovery server in one, advertising applications in another, the
// listening application in a third, each application a process of its own
// that loads libvyn.so.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "tdns/server/discovery_server.h"
#include "tests/support/command_child.h"
#include "tests/support/listener_app.h"
#include "tests/support/netns.h"

using namespace std::chrono_literals;
using vyn::test::command_child;
using vyn::test::listener_app;

namespace {

bool yes(const std::string& answer) { return answer.rfind("yes", 0) == 0; }
int ms_of(const std::string& answer) { return yes(answer) ? std::atoi(answer.c_str() + 4) : -1; }

// srv holds the servers; adv reaches them at 10.212.1.1, lsn at 10.212.2.1.
struct three_namespaces : ::testing::Test {
    void SetUp() override {
        if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces";
        if (!vyn::test::library_built()) GTEST_SKIP() << "libvyn.so is not built";
        ASSERT_TRUE(to_adv.ok() && to_lsn.ok());
    }
    vyn::test::net_namespace srv{"dsrv"}, adv{"dadv"}, lsn{"dlsn"};
    vyn::test::veth_pair to_adv{{&srv, "10.212.1.1/24", ""}, {&adv, "10.212.1.2/24", ""}};
    vyn::test::veth_pair to_lsn{{&srv, "10.212.2.1/24", ""}, {&lsn, "10.212.2.2/24", ""}};

    // A server in srv on a port of its own choosing (0: any).
    std::unique_ptr<vyn::tdns::discovery_server> start_server(uint16_t port = 0) {
        std::unique_ptr<vyn::tdns::discovery_server> s;
        srv.run([&] {
            try {
                s = std::make_unique<vyn::tdns::discovery_server>(asio::ip::tcp::endpoint{asio::ip::address_v4::any(), port});
            } catch (const std::exception& e) {
                std::string out;
                srv.exec("ss -tanp", &out);
                std::fprintf(stderr, "server on %u: %s\n%s\n", port, e.what(), out.c_str());
            }
        });
        return s;
    }
    static std::string at(const char* host, const vyn::tdns::discovery_server& s) {
        return std::string(host) + ":" + std::to_string(s.local_endpoint().port());
    }
    // Made before any server: a child forked while another thread of this
    // process holds an allocator lock would inherit it locked.
    std::unique_ptr<command_child> app(const vyn::test::net_namespace& ns) {
        return std::make_unique<command_child>(ns, [] { return command_child::handler(listener_app()); });
    }
};

TEST_F(three_namespaces, EndpointsComeAndGoOnAddDelDestroyAndKill) {
    auto watcher = app(lsn);
    auto announcer = app(adv);
    auto server = start_server();
    ASSERT_EQ(watcher->ask("send_listener " + at("10.212.2.1", *server)), "ok");
    ASSERT_EQ(watcher->ask("recv_listener " + at("10.212.2.1", *server)), "ok");
    ASSERT_EQ(announcer->ask("sender Cam1"), "ok");
    ASSERT_EQ(announcer->ask("send_adv " + at("10.212.1.1", *server)), "ok");
    ASSERT_EQ(announcer->ask("receiver Wall"), "ok");
    ASSERT_EQ(announcer->ask("recv_adv " + at("10.212.1.1", *server)), "ok");

    ASSERT_EQ(announcer->ask("add_sender 1"), "true");
    EXPECT_TRUE(yes(watcher->ask("has_sender (Cam1) 5000")));
    ASSERT_EQ(announcer->ask("add_receiver 1 1 Input"), "true");
    EXPECT_TRUE(yes(watcher->ask("has_receiver (Wall) 5000")));
    EXPECT_EQ(announcer->ask("add_sender 0"), "false");  // already added

    ASSERT_EQ(announcer->ask("del_sender"), "true");
    EXPECT_TRUE(yes(watcher->ask("lacks_sender (Cam1) 5000")));
    ASSERT_EQ(announcer->ask("del_receiver"), "true");
    EXPECT_TRUE(yes(watcher->ask("lacks_receiver (Wall) 5000")));
    EXPECT_EQ(announcer->ask("del_sender"), "false");

    // Destroying the advertisers withdraws what they announced.
    ASSERT_EQ(announcer->ask("add_sender 1"), "true");
    ASSERT_EQ(announcer->ask("add_receiver 0 0 x"), "true");
    EXPECT_TRUE(yes(watcher->ask("has_sender (Cam1) 5000")));
    EXPECT_TRUE(yes(watcher->ask("has_receiver (Wall) 5000")));
    ASSERT_EQ(announcer->ask("destroy_send_adv"), "ok");
    ASSERT_EQ(announcer->ask("destroy_recv_adv"), "ok");
    EXPECT_TRUE(yes(watcher->ask("lacks_sender (Cam1) 5000")));
    EXPECT_TRUE(yes(watcher->ask("lacks_receiver (Wall) 5000")));

    // A process that dies takes its endpoints with it.
    ASSERT_EQ(announcer->ask("send_adv " + at("10.212.1.1", *server)), "ok");
    ASSERT_EQ(announcer->ask("add_sender 1"), "true");
    EXPECT_TRUE(yes(watcher->ask("has_sender (Cam1) 5000")));
    announcer->kill();
    EXPECT_TRUE(yes(watcher->ask("lacks_sender (Cam1) 5000")));
}

TEST_F(three_namespaces, AnAdvertiserAnnouncesToEveryServerAListenerFollowsTheFirst) {
    auto announcer = app(adv);
    auto on_first = app(lsn), on_second = app(lsn);
    auto first = start_server(), second = start_server();
    ASSERT_EQ(announcer->ask("sender Both"), "ok");
    ASSERT_EQ(announcer->ask("send_adv " + at("10.212.1.1", *first) + "," + at("10.212.1.1", *second)), "ok");
    ASSERT_EQ(announcer->ask("add_sender 0"), "true");
    ASSERT_EQ(on_first->ask("send_listener " + at("10.212.2.1", *first) + "," + at("10.212.2.1", *second)), "ok");
    ASSERT_EQ(on_second->ask("send_listener 0.0.0.0," + at("10.212.2.1", *second)), "ok");
    EXPECT_TRUE(yes(on_first->ask("has_sender (Both) 5000")));
    EXPECT_TRUE(yes(on_second->ask("has_sender (Both) 5000")));
    // The first listener follows only the first server: the second going changes nothing for it.
    second.reset();
    EXPECT_TRUE(yes(on_second->ask("connected 0 5000")));
    EXPECT_TRUE(yes(on_first->ask("connected 1 100")));
    EXPECT_TRUE(yes(on_first->ask("has_sender (Both) 100")));
}

TEST_F(three_namespaces, AfterAServerRestartTheListComesBackAndSubscriptionsWorkAgain) {
    auto announcer = app(adv);
    auto watcher = app(lsn);
    auto server = start_server();
    const uint16_t port = server->local_endpoint().port();
    ASSERT_EQ(announcer->ask("sender Cam2"), "ok");
    ASSERT_EQ(announcer->ask("send_adv " + at("10.212.1.1", *server)), "ok");
    ASSERT_EQ(announcer->ask("add_sender 1"), "true");
    ASSERT_EQ(announcer->ask("send_listener " + at("10.212.1.1", *server)), "ok");  // to learn its own port
    ASSERT_TRUE(yes(announcer->ask("has_sender (Cam2) 5000")));
    const std::string sender_port = announcer->ask("sender_port (Cam2)");
    ASSERT_EQ(announcer->ask("receiver Tally"), "ok");
    ASSERT_EQ(announcer->ask("recv_connect 127.0.0.1:" + sender_port), "ok");

    ASSERT_EQ(watcher->ask("send_listener " + at("10.212.2.1", *server)), "ok");
    ASSERT_TRUE(yes(watcher->ask("has_sender (Cam2) 5000")));
    ASSERT_NE(watcher->ask("sub_sender (Cam2)"), "none");
    ASSERT_EQ(announcer->ask("tally 1"), "true");
    const std::string on = watcher->ask("event_sender 5000 tally-on-program=true");
    EXPECT_TRUE(yes(on)) << on;
    // Within the next 500 ms burst, with room for a loaded machine.
    EXPECT_LT(ms_of(on), 2500);

    server.reset();
    EXPECT_TRUE(yes(watcher->ask("connected 0 5000")));
    server = start_server(port);
    ASSERT_TRUE(server);
    // The 10 s retry, then the handshake.
    EXPECT_TRUE(yes(watcher->ask("connected 1 15000")));
    EXPECT_TRUE(yes(watcher->ask("has_sender (Cam2) 15000")));
    // Subscriptions went with the connection: made again, they work.
    ASSERT_NE(watcher->ask("sub_sender (Cam2)"), "none");
    ASSERT_EQ(announcer->ask("tally 0"), "true");
    EXPECT_TRUE(yes(watcher->ask("event_sender 3000 tally-on-program=false")));
    // Unsubscribed: no more.
    ASSERT_NE(watcher->ask("unsub_sender (Cam2)"), "none");
    // What was sent before the advertiser heard of it is drained first.
    watcher->ask("event_sender 1000 drain=");
    ASSERT_EQ(announcer->ask("tally 1"), "true");
    EXPECT_EQ(watcher->ask("event_sender 1500 tally-on-program=true"), "no");
}

TEST_F(three_namespaces, AConnectRequestReachesTheReceiverInAnotherNamespace) {
    auto announcer = app(adv);
    auto watcher = app(lsn);
    auto server = start_server();
    ASSERT_EQ(announcer->ask("receiver Screen"), "ok");
    ASSERT_EQ(announcer->ask("recv_adv " + at("10.212.1.1", *server)), "ok");
    ASSERT_EQ(announcer->ask("add_receiver 1 1 Desk"), "true");
    ASSERT_EQ(watcher->ask("recv_listener " + at("10.212.2.1", *server)), "ok");
    ASSERT_TRUE(yes(watcher->ask("has_receiver (Screen) 5000")));
    ASSERT_NE(watcher->ask("sub_receiver (Screen)"), "none");
    ASSERT_EQ(watcher->ask("send_connect (Screen) STUDIO (Cam 9)"), "true");
    // The receiver's own status says whom it now follows.
    EXPECT_TRUE(yes(watcher->ask("event_receiver 3000 source-name=STUDIO (Cam 9)")));

    // And whether it is connected: sent straight to a sender of its own process.
    ASSERT_EQ(announcer->ask("sender Src"), "ok");
    ASSERT_EQ(announcer->ask("send_adv " + at("10.212.1.1", *server)), "ok");
    ASSERT_EQ(announcer->ask("add_sender 0"), "true");
    ASSERT_EQ(announcer->ask("send_listener " + at("10.212.1.1", *server)), "ok");
    ASSERT_TRUE(yes(announcer->ask("has_sender (Src) 5000")));
    ASSERT_EQ(announcer->ask("recv_connect 127.0.0.1:" + announcer->ask("sender_port (Src)")), "ok");
    EXPECT_TRUE(yes(watcher->ask("event_receiver 5000 connection-state=connected")));
}

}  // namespace
