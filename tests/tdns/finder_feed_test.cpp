// The finder's discovery-server feed against our server on loopback.
#include "tdns/client/finder_feed.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>

#include "core/settings/settings.h"
#include "discovery/finder_tdns.h"
#include "tdns/client/source_query.h"
#include "tdns/server/discovery_server.h"
#include "tests/support/eventually.h"

using namespace vyn::tdns;
using namespace vyn::reference::mdns;
using namespace std::chrono_literals;
using Processing::VYN::Config::settings;
using vyn::test::eventually;

namespace {

struct counting_listener : finder_change_listener {
    // Atomic, so that changed() may run on another thread than the one reading the count.
    std::atomic<int> changes{0};
    void changed() override { ++changes; }
};

const asio::ip::address_v4 loopback = asio::ip::make_address_v4("127.0.0.1");
// In network byte order, the form in which the feed takes this machine's own addresses and in
// which a record reports its ip.
const uint32_t loopback_ip = htonl(INADDR_LOOPBACK);

std::unique_ptr<settings> store_naming(const std::string& servers) {
    // The servers go into the JSON text unescaped, so they must contain no quotes or backslashes.
    return settings::from_json(("{\"vyn\":{\"networks\":{\"discovery\":\"" + servers + "\"}}}").c_str());
}

source_details announced(const std::string& name, uint16_t port, const char* address = "0.0.0.0",
                         std::vector<std::string> groups = {"public"}) {
    source_details d;
    d.set_name(name);
    d.set_port(port);
    d.set_address(asio::ip::make_address(address));
    d.groups() = std::move(groups);
    return d;
}

struct feed_fixture : ::testing::Test {
    void SetUp() override {
        client_options quick;
        quick.retry_delay = 200ms;
        // Installed before a test body builds its finders, so that they pick up the short retry
        // delay.
        install_finder_feed(quick);
    }
    // Port 0 lets the system choose a free port, which is why at() asks the running server for its
    // endpoint.
    discovery_server a{{loopback, 0}};
    discovery_server b{{loopback, 0}};
    std::string at(const discovery_server& s) { return "127.0.0.1:" + std::to_string(s.local_endpoint().port()); }
    std::vector<source_record> merged(const finder_tdns& f) {
        std::vector<source_record> out;
        f.merge_sources(out);
        return out;
    }
};

TEST_F(feed_fixture, SourcesOfEveryServerListedOnceWithTheAddressTheServerSaw) {
    auto store = store_naming(at(a) + "," + at(b) + "," + at(a));  // a named twice: one context
    finder_tdns feed(*store, false, {"public"}, true, true, {loopback_ip});
    EXPECT_EQ(feed.server_count(), 2u);
    counting_listener l;
    feed.add_listener(&l);
    // Five announcements are counted per server, before merging. "HOST (one)" has the same address
    // and port on both servers and becomes one record; "HOST (two)" on 6002 and 6005 stays two;
    // the IPv6 one is dropped, so 5 become 3.
    source_announcement one(a.local_endpoint(), announced("HOST (one)", 6001));
    source_announcement same_on_b(b.local_endpoint(), announced("HOST (one)", 6001));
    source_announcement two(a.local_endpoint(), announced("HOST (two)", 6002));
    source_announcement two_other_port(b.local_endpoint(), announced("HOST (two)", 6005));
    source_announcement v6(a.local_endpoint(), announced("HOST (six)", 6003, "fe80::1"));
    ASSERT_TRUE(eventually([&] { return feed.count_sources() == 5; }));
    EXPECT_GT(l.changes, 0);
    auto list = merged(feed);
    // The same source on two servers once, on another port twice; IPv6 left out.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "HOST (one)");
    EXPECT_EQ(list[0].address, "127.0.0.1:6001");
    EXPECT_EQ(list[0].url, list[0].address);
    EXPECT_EQ(list[0].ip, loopback_ip);
    EXPECT_EQ(list[0].groups, std::vector<std::string>{"public"});
    EXPECT_EQ(list[1].port, 6002);
    EXPECT_EQ(list[2].port, 6005);
    // The listener was declared after the feed and is destroyed before it, so it must be taken off
    // here or the feed would be left with a dangling pointer.
    feed.remove_listener(&l);
}

TEST_F(feed_fixture, FindersOfOneServerShareOneQueryConnection) {
    auto store = store_naming(at(a));
    auto first = std::make_unique<finder_tdns>(*store, false, std::vector<std::string>{"public"}, true, true,
                                               std::vector<uint32_t>{loopback_ip});
    ASSERT_TRUE(eventually([&] { return a.connection_count() == 1; }));
    {
        finder_tdns second(*store, false, {"public"}, true, true, {loopback_ip});
        // Gives a second connection time to show up; checked at once, the count could be 1 merely
        // because nothing had happened yet.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(a.connection_count(), 1u);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(a.connection_count(), 1u);  // the first still holds it
    // The last finder of this server goes, and the shared connection has to go with it.
    first.reset();
    EXPECT_TRUE(eventually([&] { return a.connection_count() == 0; }));
}

TEST_F(feed_fixture, LocalRemoteAndGroupFilters) {
    auto store = store_naming(at(a));
    source_announcement local(a.local_endpoint(), announced("HOST (local)", 6001));
    source_announcement remote(a.local_endpoint(), announced("FAR (remote)", 6002, "10.9.9.9", {"studio"}));
    struct row {
        bool group_filter, include_local, include_remote;
        std::vector<std::string> names;
    };
    const row rows[] = {
        {false, true, true, {"FAR (remote)", "HOST (local)"}},
        {false, false, true, {"FAR (remote)"}},
        {false, true, false, {"HOST (local)"}},
        {true, true, true, {"HOST (local)"}},  // wanted "public" only
    };
    for (const auto& r : rows) {
        // "PUBLIC" has to match the announced "public", so groups compare without regard to case.
        finder_tdns feed(*store, r.group_filter, {"PUBLIC"}, r.include_local, r.include_remote, {loopback_ip});
        // The count stays at 2 in the filtered rows too, because the filters apply in
        // merge_sources() and not to what the servers report. Waiting for both also keeps a late
        // arrival from passing as a filtered one.
        ASSERT_TRUE(eventually([&] { return feed.count_sources() == 2; }));
        std::vector<std::string> names;
        for (const auto& s : merged(feed)) names.push_back(s.name);
        // The expected names are in name order, with FAR before HOST, although HOST was announced
        // first.
        EXPECT_EQ(names, r.names) << r.group_filter << r.include_local << r.include_remote;
    }
}

TEST(FeedServers, DiscoveryTextParsing) {
    const auto servers = discovery_servers_of("10.0.0.2, 10.0.0.1:7000,0.0.0.0,10.0.0.2:5959,10.0.0.3:0");
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0], asio::ip::tcp::endpoint(asio::ip::make_address("10.0.0.1"), 7000));
    EXPECT_EQ(servers[1], asio::ip::tcp::endpoint(asio::ip::make_address("10.0.0.2"), 5959));
    EXPECT_TRUE(discovery_servers_of("").empty());
}

}  // namespace
