// Our server between an advertiser and a raw encoded listener: requests go
// to the endpoint's advertiser, monitor events to the listeners they name.
#include <gtest/gtest.h>

#include <atomic>

#include "tdns/advertiser/advertiser.h"
#include "tdns/server/discovery_server.h"
#include "tests/support/eventually.h"
#include "tests/support/nul_text_peer.h"
#include "tests/support/quick_advertiser.h"

using namespace vyn::tdns;
using namespace std::chrono_literals;
using vyn::test::eventually;
using vyn::test::nul_text_peer;

namespace {

advertiser_options quick() { return vyn::test::quick_advertiser_options(); }

struct connect_handler : control_request_handler {
    std::atomic<int> calls{0};
    std::string source;
    void handle(const control_request& r) override {
        // Stored before the counter goes up: a test that has seen calls reach 1 can then read
        // source without a lock.
        if (r.command == "connect" && !r.args.empty()) source = r.args[0].value;
        ++calls;
    }
};

struct raw_listener {
    nul_text_peer peer;
    std::string id;
    raw_listener(uint16_t port, const char* kind) : peer(nul_text_peer::connect_to(port)) {
        // The opening query goes out as plain text, while the reply and later messages are
        // encoded. The reply starts with the compatible element and carries the id under which the
        // server knows this listener.
        peer.write_text(std::string("<query/>") + kind + "<listener/>");
        const std::string reply = next();
        EXPECT_EQ(reply.rfind("<compatible/>", 0), 0u);
        id = listener_id_from_xml("listener_id", ("<r>" + reply + "</r>").c_str());
    }
    // A read that times out turns into an empty text, which the loops in the tests take as
    // silence.
    std::string next(std::chrono::milliseconds t = 5s) { return decode_message(peer.read_text(t).value_or("")); }
    void send(const std::string& text) { peer.write_text(encode_message(text)); }
    // Skips endpoint lists and single endpoints until a monitor events message.
    std::shared_ptr<monitor_events> next_events() {
        // Bounded, so a server that sends other messages without end makes the test fail instead
        // of hang. Null means 20 other messages went by or a read timed out.
        for (int i = 0; i < 20; ++i) {
            const std::string t = next();
            if (t.empty()) return nullptr;
            if (t.rfind("<monitor_events>", 0) == 0) return monitor_events::parse(t);
        }
        return nullptr;
    }
};

struct forwarding_fixture : ::testing::Test {
    // The order of these members matters: port and adv are initialised from the running server,
    // and in destruction the advertiser goes before the server it is connected to.
    discovery_server server{{asio::ip::make_address_v4("127.0.0.1"), 0}};
    uint16_t port = server.local_endpoint().port();
    receiver_advertiser adv{server.local_endpoint(), quick()};
    receiver_details r;
    void SetUp() override {
        r.set_name("HOST (rx)");
        r.monitor_capabilities() = vyn::common::receiver::monitor::schema();
        // No id is set on r here; the tests read r.id() only after this call.
        adv.add(r);
        ASSERT_TRUE(eventually([&] { return server.receiver_count() == 1; }));  // requests have a target
    }
    monitor_request subscription(bool unsubscribe = false) {
        monitor_request m(request_kind_receiver);
        m.id = r.id();
        m.unsubscribe = unsubscribe;
        m.properties = {"video-codec"};
        return m;  // no listener id: the server fills it in
    }
};

TEST_F(forwarding_fixture, MonitorRequestGetsTheListenersIdAndTheValuesComeBack) {
    // Published before anyone subscribes, so the first events message below can only come from the
    // value the advertiser remembered.
    adv.publish(r.id(), {{"video-codec", "TQC2"}});
    raw_listener l(port, "<receiver/>");
    raw_listener other(port, "<receiver/>");
    ASSERT_TRUE(is_listener_id(l.id));
    l.send(subscription().to_xml());
    // The request went out without a listener id, yet the advertiser knows the subscriber by l.id:
    // the server filled it in on the way through.
    ASSERT_TRUE(eventually([&] { return adv.subscriptions().subscribers("video-codec", r.id()).count(l.id) == 1; }));
    auto events = l.next_events();  // the remembered value at once
    ASSERT_TRUE(events);
    // Events are keyed by listener, then endpoint, then property name.
    EXPECT_EQ(events->events().at(l.id).at(r.id()).at("video-codec"), "TQC2");
    adv.publish(r.id(), {{"video-codec", "TQC7"}});
    events = l.next_events();
    ASSERT_TRUE(events);
    EXPECT_EQ(events->events().size(), 1u);  // only its own entry
    EXPECT_EQ(events->events().at(l.id).at(r.id()).at("video-codec"), "TQC7");
    // The other listener subscribed to nothing and hears nothing of it.
    for (std::string t = other.next(300ms); !t.empty(); t = other.next(300ms))
        EXPECT_EQ(t.find("<monitor_events>"), std::string::npos) << t;
}

TEST_F(forwarding_fixture, ControlRequestReachesTheHandler) {
    connect_handler h;
    adv.add_control_handler(r.id(), &h);
    raw_listener l(port, "<receiver/>");
    control_request c(request_kind_receiver);
    c.id = r.id();
    c.command = "connect";
    // The value comes third, after name and type; it is what the handler stores.
    c.args.push_back({"source-name", "string", "FAR (cam 2)"});
    l.send(c.to_xml());
    ASSERT_TRUE(eventually([&] { return h.calls == 1; }));
    EXPECT_EQ(h.source, "FAR (cam 2)");
    // The handler lives on this test's stack while the advertiser belongs to the fixture and
    // outlives it, so it has to be removed here.
    adv.remove_control_handler(r.id(), &h);
}

// Leaving the inner block closes the connection without an unsubscribe. The server has to pass the
// departure on, or the advertiser would keep a subscriber that no longer exists.
TEST_F(forwarding_fixture, ListenerThatLeavesTakesItsSubscriptions) {
    {
        raw_listener l(port, "<receiver/>");
        l.send(subscription().to_xml());
        // Waiting for the subscription to arrive matters: otherwise the final check for an empty
        // set could pass before there was anything to remove.
        ASSERT_TRUE(eventually([&] { return adv.subscriptions().subscribers("video-codec", r.id()).size() == 1; }));
    }
    EXPECT_TRUE(eventually([&] { return adv.subscriptions().subscribers("video-codec", r.id()).empty(); }));
}

TEST_F(forwarding_fixture, UnsubscribeStopsTheEvents) {
    raw_listener l(port, "<receiver/>");
    l.send(subscription().to_xml());
    ASSERT_TRUE(eventually([&] { return adv.subscriptions().subscribers("video-codec", r.id()).size() == 1; }));
    l.send(subscription(true).to_xml());
    // The request travels through the server, so the test waits until the advertiser has dropped
    // the subscriber. Publishing earlier could still send TQC0 to the listener.
    ASSERT_TRUE(eventually([&] { return adv.subscriptions().subscribers("video-codec", r.id()).empty(); }));
    adv.publish(r.id(), {{"video-codec", "TQC0"}});
    // Reads until 300 ms pass in silence, since endpoint lists may still arrive and are no
    // failure.
    for (std::string t = l.next(300ms); !t.empty(); t = l.next(300ms))
        EXPECT_EQ(t.find("<monitor_events>"), std::string::npos) << t;
}

}  // namespace
