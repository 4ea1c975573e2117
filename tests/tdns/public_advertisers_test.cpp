// The sender and receiver advertisers behind the exports, against our server
// on loopback, with a listener reading back what they announced.
#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "tdns/announce/receiver_advertiser.h"
#include "tdns/announce/sender_advertiser.h"
#include "tdns/listener/snapshot_listener.h"
#include "tdns/monitor/monitor.h"
#include "tdns/server/discovery_server.h"

using namespace std::chrono_literals;
using vyn::tdns::unique_id;

namespace {

// A receiver whose video and audio flags are chosen per test, while metadata is always on. It
// keeps the name as a bare pointer, so the text must outlive the object; the tests pass literals.
struct test_receiver final : vyn::common::receiver::i_advertisable {
    explicit test_receiver(const char* n, bool video = true, bool audio = true) : name(n), v(video), a(audio) {}
    const char* get_name() const override { return name; }
    vyn::common::receiver::monitor& get_monitor() override { return status; }
    void get_stream_flags(bool& video, bool& audio, bool& metadata) const override {
        video = v;
        audio = a;
        metadata = true;
    }
    void connect(const char*, const char*) override {}
    const char* name;
    bool v, a;
    vyn::common::receiver::monitor status;
};

struct test_sender final : vyn::common::sender::i_advertisable {
    explicit test_sender(std::string n) : n_(std::move(n)) {}
    std::string name() const override { return n_; }
    uint16_t port() const override { return 6001; }
    std::vector<std::string> groups() const override { return {"a", "b"}; }
    std::string metadata() const override { return "<m/>"; }
    vyn::common::sender::monitor& monitor() override { return status; }
    std::string n_;
    vyn::common::sender::monitor status;
};

TEST(PublicAdvertisers, ServerListsGiveOneConnectionPerDistinctUsableServer) {
    struct list_case {
        const char* url;
        const char* json;
        size_t connections;
    };
    // Counts are taken after duplicates and unusable entries are dropped. In the second row the
    // entry without a port and the one with 5959 are the same server, so three entries give 2. The
    // third row has an empty list and takes its server from the JSON. The fourth gives 0, because
    // unspecified addresses, port 0 and a port above 65535 are not usable.
    const list_case cases[] = {
        {"10.0.0.5:7000,10.0.0.6", nullptr, 2},
        {"10.0.0.6, 10.0.0.5:7000, 10.0.0.6:5959", nullptr, 2},
        {"", "{\"vyn\":{\"networks\":{\"discovery\":\"10.0.0.5\"}}}", 1},
        {"0.0.0.0, :::5959, 10.0.0.5:0, 10.0.0.5:70000", nullptr, 0},
        {nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        auto r = vyn::common::receiver::advertiser::create(c.url, c.json);
        auto s = vyn::common::sender::advertiser::create(c.url, c.json);
        // create() may return null when no server is usable, which counts as zero connections
        // here.
        EXPECT_EQ(r ? r->connections().size() : 0, c.connections) << (c.url ? c.url : "null");
        EXPECT_EQ(s ? s->connections().size() : 0, c.connections) << (c.url ? c.url : "null");
    }
}

struct with_server : ::testing::Test {
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The url below
    // reads the port actually bound, and therefore has to be declared after the server.
    vyn::tdns::discovery_server server{{asio::ip::make_address_v4("127.0.0.1"), 0}};
    std::string url = "127.0.0.1:" + std::to_string(server.local_endpoint().port());
    Processing::VYN::Config::settings store;

    template <class L>
    std::vector<std::shared_ptr<vyn::tdns::endpoint_details>> wait_for(L& l, size_t n) {
        // Polls up to 100 times until a snapshot holds at least n endpoints. The result may hold
        // more than n, so callers check the exact size themselves.
        for (int i = 0; i < 100; ++i) {
            if (auto s = l.take_snapshot())
                if (s->endpoints.size() >= n) return {s->endpoints.begin(), s->endpoints.end()};
            l.wait_for_change(50);
        }
        // Giving up with an empty list makes the caller's size check fail instead of leaving the
        // test hanging.
        return {};
    }
};

TEST_F(with_server, InputNamesDifferingInCaseShareOneInputId) {
    // Receivers outlive the advertiser that announces them.
    test_receiver one("One"), two("Two", false, true), three("Three", false, false);
    auto adv = vyn::common::receiver::advertiser::create(url.c_str(), nullptr);
    ASSERT_TRUE(adv->add_receiver(&one, true, true, "Desk A"));
    ASSERT_TRUE(adv->add_receiver(&two, false, false, "desk a"));
    ASSERT_TRUE(adv->add_receiver(&three, false, false, nullptr));
    // A receiver already announced by this advertiser is refused, even with other flags and
    // another input name.
    EXPECT_FALSE(adv->add_receiver(&one, false, false, "again"));
    auto l = vyn::common::receiver::listener::create(store, url.c_str());
    auto list = wait_for(*l, 3);
    ASSERT_EQ(list.size(), 3u);
    std::map<std::string, std::shared_ptr<vyn::tdns::endpoint_details>> by_name;
    // Endpoints may arrive in any order, so they are looked up by name from here on.
    for (auto& e : list) by_name[e->name()] = e;
    // Only the comparison ignores case: the two share an id, yet "desk a" is still announced as it
    // was spelled.
    EXPECT_EQ(by_name["One"]->input_id(), by_name["Two"]->input_id());
    // Without an input name the receiver gets an id of its own, a random version 4 one.
    EXPECT_NE(by_name["Three"]->input_id(), by_name["One"]->input_id());
    EXPECT_TRUE(by_name["Three"]->input_id().is_v4());
    // The type is a sum of stream flags: audio 1, video 2, metadata 4. One has all three (7), Two
    // lacks video (4 + 1 = 5), and Three has metadata alone (4).
    EXPECT_EQ(by_name["One"]->type(), 7u);
    EXPECT_EQ(by_name["Two"]->type(), 5u);
    EXPECT_EQ(by_name["Three"]->type(), 4u);
    ASSERT_EQ(by_name["One"]->control_capabilities_const().size(), 1u);
    EXPECT_EQ(by_name["One"]->control_capabilities_const()[0].name, "connect");
    // A monitored receiver declares its whole schema, including properties that have no value yet.
    EXPECT_EQ(by_name["One"]->monitor_capabilities_const().size(), vyn::common::receiver::monitor::schema().size());
    EXPECT_TRUE(by_name["Two"]->control_capabilities_const().empty());
    EXPECT_EQ(by_name["Two"]->input_name(), "desk a");
}

TEST_F(with_server, MonitoringGoesThroughOneAdvertiserOnly) {
    test_sender s("Cam");
    auto first = vyn::common::sender::advertiser::create(url.c_str(), nullptr);
    auto second = vyn::common::sender::advertiser::create(url.c_str(), nullptr);
    // The last argument asks for monitoring, which attaches the sender's monitor to this
    // advertiser.
    ASSERT_TRUE(first->add_sender(&s, true));
    EXPECT_TRUE(s.status.is_attached());
    // The monitor is already attached through the first advertiser, so a second monitored
    // announcement fails. The next line shows that announcing without monitoring is still allowed.
    EXPECT_FALSE(second->add_sender(&s, true));
    EXPECT_TRUE(second->add_sender(&s, false));
    // Removal detaches the monitor and so frees it for a later add. Removing the same sender twice
    // returns false.
    EXPECT_TRUE(first->del_sender(&s));
    EXPECT_FALSE(s.status.is_attached());
    EXPECT_FALSE(first->del_sender(&s));
    EXPECT_TRUE(first->add_sender(&s, true));
}

TEST_F(with_server, ReAddedSendersGetANewIdAndDestroyWithdrawsEveryone) {
    test_sender a("A"), b("B"), c("");
    auto l = vyn::common::sender::listener::create(store, url.c_str());
    auto adv = vyn::common::sender::advertiser::create(url.c_str(), nullptr);
    ASSERT_TRUE(adv->add_sender(&a, false));
    auto list = wait_for(*l, 1);
    ASSERT_EQ(list.size(), 1u);
    // Kept to tell the first announcement from the second, since the name and other details are
    // the same in both.
    const unique_id first_id = list[0]->id();
    EXPECT_EQ(list[0]->port(), 6001);
    EXPECT_EQ(list[0]->groups_const(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list[0]->metadata(), "<m/>");
    ASSERT_TRUE(adv->del_sender(&a));
    ASSERT_TRUE(adv->add_sender(&a, false));
    // Right after the removal and re-adding, the listener may still show the old record, so one
    // endpoint in the list proves nothing yet. The loop goes on until the id differs.
    for (int i = 0; i < 100; ++i) {
        list = wait_for(*l, 1);
        if (list.size() == 1 && list[0]->id() != first_id) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0]->id(), first_id);
    ASSERT_TRUE(adv->add_sender(&b, false));
    EXPECT_TRUE(adv->add_sender(&c, false));  // announced, but nameless records are not listed
    // Three senders are announced at this point, and exactly two must be listed.
    EXPECT_EQ(wait_for(*l, 2).size(), 2u);
    // Destroying the advertiser withdraws its senders without a del_sender() call for them. The
    // sender objects are still alive here, as they were declared before it.
    adv.reset();
    // An emptied list shows as a null snapshot, so the loop waits for null and the check below
    // confirms it.
    for (int i = 0; i < 100 && l->take_snapshot(); ++i) l->wait_for_change(50);
    EXPECT_EQ(l->take_snapshot(), nullptr);
}

}  // namespace
