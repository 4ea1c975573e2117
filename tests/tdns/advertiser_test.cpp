/*
 * Drives advertisers over a loopback connection, with nul_text_peer playing the discovery server.
 * In the usual course the advertiser connects and sends a probe, handshake() answers it, and from
 * then on texts travel encoded in both directions: announcements and events out, subscriptions and
 * control requests in. The announced structs bring a test to that point with one endpoint known.
 * The advertiser works on threads of its own, so tests wait with eventually() for a result, and
 * sleep for a fixed time where the point is that nothing happens.
 */
#include "tdns/advertiser/advertiser.h"

#include "core/encoding/base64.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/support/descriptor_shortage.h"
#include "tests/support/eventually.h"
#include "tests/support/nul_text_peer.h"
#include "tests/support/quick_advertiser.h"

using namespace vyn::tdns;
using namespace std::chrono_literals;
using vyn::test::eventually;
using vyn::test::nul_text_peer;

namespace {

const std::string L(63, 'Q');

advertiser_options quick() { return vyn::test::quick_advertiser_options(); }

asio::ip::tcp::endpoint at(const nul_text_peer& peer) { return {asio::ip::make_address_v4("127.0.0.1"), peer.port()}; }

source_details source(const std::string& name) {
    source_details d;
    d.set_name(name);
    d.set_port(5961);
    d.monitor_capabilities() = {{"tally-on-program", "bool", false}};
    return d;
}

// A read that brings nothing becomes an empty text, so the caller's comparison fails instead of an
// empty optional being read.
std::string next(nul_text_peer& p) { return decode_message(p.read_text().value_or("")); }

// Accepts the advertiser's connection and answers its probe.
void handshake(nul_text_peer& peer, const char* probe, const char* answer = "<compatible/>") {
    // The probe arrives plain but the answer goes back encoded. A failed ASSERT leaves this
    // helper, not the test that called it.
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.read_text(), std::string("<query/>") + probe);
    peer.write_text(encode_message(answer));
}

std::string subscribe_text(const unique_id& id, const char* property) {
    monitor_request r(request_kind_source);
    r.listener_id = L;
    r.id = id;
    r.properties = {property};
    return r.to_xml();
}

TEST(Advertiser, AnnouncesGivesIdsRemovesAndReannouncesAfterReconnection) {
    // Declared before the advertiser, which needs its port and is then destroyed first.
    nul_text_peer peer;
    source_advertiser adv(at(peer), quick());
    source_details a = source("A"), b = source("B");
    // Nobody has accepted the connection yet: the announcement waits until the probe is answered.
    adv.add(a);
    EXPECT_TRUE(a.id().is_v4());  // the caller's record got its fresh id
    handshake(peer, "<source/><advertiser/>", "<COMPATIBLE/>");  // any letter case
    EXPECT_EQ(next(peer), a.to_xml());
    adv.add(b);
    EXPECT_EQ(next(peer), b.to_xml());
    adv.add(a);  // the same id again: sent again, kept once
    EXPECT_EQ(next(peer), a.to_xml());
    EXPECT_EQ(adv.announced_ids().size(), 2u);
    const unique_id never = unique_id::generate();
    adv.remove(never);
    EXPECT_EQ(next(peer), "<remove_source><source_id>" + never.to_string() + "</source_id></remove_source>");

    peer.write_text(encode_message(subscribe_text(a.id(), "tally-on-program")));
    adv.publish(a.id(), {{"tally-on-program", "true"}});
    auto events = monitor_events::parse(next(peer));
    ASSERT_TRUE(events);
    EXPECT_EQ(events->events().at(L).at(a.id()).at("tally-on-program"), "true");

    // The server goes away and comes back: reconnect, every text in id order,
    // then the current events.
    ASSERT_TRUE(peer.accept(3s));
    // This probe comes encoded, unlike the first, and the test sends no answer before the
    // announcements follow.
    EXPECT_EQ(next(peer), "<reconnect/><advertiser/><source/>");
    std::vector<std::string> in_order{a.to_xml(), b.to_xml()};
    // Ids are generated, so which record sorts first differs from run to run.
    if (b.id() < a.id()) std::swap(in_order[0], in_order[1]);
    EXPECT_EQ(next(peer), in_order[0]);
    EXPECT_EQ(next(peer), in_order[1]);
    events = monitor_events::parse(next(peer));
    ASSERT_TRUE(events);
    // No new subscription was sent: the subscription and the published value both outlived the
    // connection.
    EXPECT_EQ(events->events().at(L).at(a.id()).at("tally-on-program"), "true");
    EXPECT_FALSE(adv.has_error());
}

TEST(Advertiser, PlainServerAnswerIsIncompatibleAndLaterCallsAreIgnored) {
    nul_text_peer peer;
    source_advertiser adv(at(peer), quick());
    source_details a = source("A");
    adv.add(a);
    ASSERT_TRUE(peer.accept());
    EXPECT_TRUE(peer.read_text());
    // Plain text, where handshake() would send an encoded answer; the advertiser gives up for
    // good, as the ignored add below shows.
    peer.write_text("<sources></sources>");
    ASSERT_TRUE(eventually([&] { return adv.has_error(); }));
    EXPECT_EQ(adv.error_text(), "The discovery server we connected to is incompatible with receiver listener");
    source_details b = source("B");
    adv.add(b);
    EXPECT_FALSE(b.id().is_v4());  // ignored outright
}

struct counting_handler : control_request_handler {
    std::atomic<int> calls{0};
    std::atomic<bool> hold{false};
    std::mutex lock;
    std::string last_source;  // under lock: workers may run the handler at once
    // Waits before taking the lock, so several workers can be held at once. The count goes up
    // last: once a test sees it, last_source is already written.
    void handle(const control_request& r) override {
        while (hold) std::this_thread::sleep_for(5ms);
        std::lock_guard<std::mutex> g(lock);
        if (!r.args.empty()) last_source = r.args[0].value;
        ++calls;
    }
};

std::string connect_text(const unique_id& id, uint32_t kind, const std::string& name) {
    control_request r(kind);
    r.id = id;
    r.command = "connect";
    r.args.push_back({"source-name", "string", name});
    return r.to_xml();
}

// An advertiser with one endpoint announced to the test's server.
template <class Advertiser, class Details>
struct announced {
    // Member order matters: adv takes the peer's port in its initializer, and the tests unpack the
    // three members by position. The derived structs add no data members, because structured
    // bindings need them all in one class.
    nul_text_peer peer;
    Advertiser adv{at(peer), quick()};
    Details d;
    explicit announced(const char* probe) {
        d.set_name("R");
        d.monitor_capabilities() = {{"tally-on-program", "bool", false}};
        adv.add(d);
        handshake(peer, probe);
        EXPECT_EQ(next(peer), d.to_xml());
    }
};
struct announced_receiver : announced<receiver_advertiser, receiver_details> {
    announced_receiver() : announced("<receiver/><advertiser/>") {}
};
struct announced_source : announced<source_advertiser, source_details> {
    announced_source() : announced("<source/><advertiser/>") {}
};

TEST(Advertiser, ControlRequestsRunEveryHandlerOfTheirEndpointOnThePool) {
    announced_receiver setup;
    auto& [peer, adv, r] = setup;
    counting_handler h1, h2, other;
    adv.add_control_handler(r.id(), &h1);
    adv.add_control_handler(r.id(), &h2);
    adv.add_control_handler(unique_id::generate(), &other);
    peer.write_text(encode_message(connect_text(r.id(), request_kind_receiver, "HOST (Cam)")));
    ASSERT_TRUE(eventually([&] { return h1.calls == 1 && h2.calls == 1; }));
    EXPECT_EQ(h1.last_source, "HOST (Cam)");
    EXPECT_EQ(other.calls, 0);
    peer.write_text(encode_message("<control_receiver><bad"));  // unreadable: dropped
    adv.remove_control_handler(r.id(), &h2);
    peer.write_text(encode_message(connect_text(r.id(), request_kind_receiver, "B")));
    ASSERT_TRUE(eventually([&] { return h1.calls == 2; }));
    // The second call of h1 shows the request was handled; this pause gives h2, already removed,
    // time to run if it were still registered.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(h2.calls, 1);
}

TEST(Advertiser, SourceAdvertiserRunsNoControlRequests) {
    announced_source setup;
    auto& [peer, adv, a] = setup;
    counting_handler h;
    adv.add_control_handler(a.id(), &h);
    // Both requests carry the endpoint's own id, so a failed id match can't be why the handler
    // stays idle.
    peer.write_text(encode_message(connect_text(a.id(), request_kind_source, "X")));
    peer.write_text(encode_message(connect_text(a.id(), request_kind_receiver, "X")));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(h.calls, 0);
}

// Once remove_control_handler returns the handler may be destroyed: a call
// running on a pool worker is waited for.
TEST(Advertiser, RemovingAHandlerWaitsForItsRunningCall) {
    announced_receiver setup;
    auto& [peer, adv, r] = setup;
    auto h = std::make_unique<counting_handler>();
    h->hold = true;
    adv.add_control_handler(r.id(), h.get());
    peer.write_text(encode_message(connect_text(r.id(), request_kind_receiver, "X")));
    std::this_thread::sleep_for(100ms);  // the call is now running, held
    std::atomic<bool> removed{false};
    // Removal blocks until the held call ends, so it needs its own thread: the test thread has to
    // stay free to clear hold.
    std::thread remover([&] {
        adv.remove_control_handler(r.id(), h.get());
        removed = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(removed);
    h->hold = false;
    remover.join();
    EXPECT_EQ(h->calls, 1);
    h.reset();
}

TEST(Advertiser, DepartedListenersSubscriptionsGo) {
    announced_source setup;
    auto& [peer, adv, a] = setup;
    peer.write_text(encode_message(subscribe_text(a.id(), "tally-on-program")));
    // Wait for the subscription first; otherwise the list could be empty below because it had not
    // been handled yet.
    ASSERT_TRUE(eventually([&] { return adv.subscriptions().subscribers("tally-on-program", a.id()).size() == 1; }));
    peer.write_text(encode_message("<remove_listener>" + L + "</remove_listener>"));
    ASSERT_TRUE(eventually([&] { return adv.subscriptions().subscribers("tally-on-program", a.id()).empty(); }));
}

// A server that floods control requests faster than handlers run them
// cannot make the waiting work grow without end.
TEST(Advertiser, ControlRequestFloodIsBounded) {
    announced_receiver setup;
    auto& [peer, adv, r] = setup;
    counting_handler h;
    // Held workers let the queue fill up while the 1000 requests come in.
    h.hold = true;
    adv.add_control_handler(r.id(), &h);
    const std::string request = encode_message(connect_text(r.id(), request_kind_receiver, "flood"));
    for (int i = 0; i < 1000; ++i) peer.write_text(request);
    std::this_thread::sleep_for(500ms);
    h.hold = false;
    std::this_thread::sleep_for(300ms);
    // Requests that found the queue full were dropped. The lower bound is a full queue, and up to
    // 10 more may run because workers took them off before it filled.
    EXPECT_GE(h.calls, int(advertiser::max_waiting_controls));
    EXPECT_LE(h.calls, int(advertiser::max_waiting_controls) + 10);  // plus those already running
    const int before = h.calls;
    peer.write_text(request);  // served again once the pool caught up
    EXPECT_TRUE(eventually([&] { return h.calls == before + 1; }));
    // h dies before setup does, so it has to be unregistered while the pool can still call it.
    adv.remove_control_handler(r.id(), &h);
}

// What a hostile or broken server may send is ignored, and the advertiser
// goes on serving the next good request.
TEST(Advertiser, HostileServerTextsAreIgnored) {
    announced_receiver setup;
    auto& [peer, adv, r] = setup;
    counting_handler h;
    adv.add_control_handler(r.id(), &h);
    // Two nesting loads for the parser: 100000 opening brackets, and 5000 elements that are never
    // closed.
    const std::string deep = std::string(100000, '<');
    std::string nested;
    for (int i = 0; i < 5000; ++i) nested += "<a>";
    // A request in Base64 without our key table: what a peer with another table sends.
    const std::string plain_request = connect_text(r.id(), request_kind_receiver, "wrong key");
    const std::string wrong_key = base64_encode(plain_request.data(), int32_t(plain_request.size()));
    const std::string texts[] = {
        "not base64 at all !!",
        "AAAA",
        wrong_key,
        encode_message(deep),
        encode_message("<control_receiver>" + nested),
        encode_message("<monitor_request><receiver_id>zz</receiver_id><listener_id>" + std::string(5000, 'x') +
                       "</listener_id></monitor_request>"),
        encode_message("<control_receiver><receiver_id>" + r.id().to_string() + "</receiver_id><command name=\"connect\">"
                       "<arg name=\"source-name\">" + std::string(1 << 16, 'n') + "</arg></command>"),  // unclosed
        encode_message("<remove_listener>short</remove_listener>"),
        std::string("\xff\xfe\x01", 3),
    };
    for (const auto& t : texts) peer.write_text(t);
    peer.write_text(encode_message(connect_text(r.id(), request_kind_receiver, "after")));
    // Some of the texts sent before name this very endpoint, so one call that carries the last
    // request's source shows none of them reached the handler.
    ASSERT_TRUE(eventually([&] { return h.calls == 1; }));
    EXPECT_EQ(h.last_source, "after");
    EXPECT_FALSE(adv.has_error());
    adv.remove_control_handler(r.id(), &h);
}

// The writer's announcements and the monitor-events thread's bursts share
// one connection: every text arrives whole.
TEST(Advertiser, AnnouncementsAndEventBurstsNeverInterleave) {
    announced_source setup;
    auto& [peer, adv, a] = setup;
    peer.write_text(encode_message(subscribe_text(a.id(), "tally-on-program")));
    // Without a subscriber in place the publishes would have no one to go to.
    ASSERT_TRUE(eventually([&] { return adv.subscriptions().subscribers("tally-on-program", a.id()).size() == 1; }));
    const std::string big(20000, 'm');
    std::thread publisher([&] {
        for (int i = 0; i < 300; ++i) {
            adv.publish(a.id(), {{"tally-on-program", big + std::to_string(i)}});
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 300; ++i) {
        source_details d = source("S" + std::to_string(i));
        d.set_metadata(big);
        adv.add(d);
    }
    publisher.join();
    int announcements = 0, events = 0;
    // Reading starts after both loops are done, so 300 metadata texts of 20000 bytes, 6 MB before
    // encoding, have to wait on the way. One second without a text ends the loop.
    for (auto t = peer.read_text(1s); t; t = peer.read_text(1s)) {
        const std::string text = decode_message(*t);
        if (text.rfind("<source>", 0) == 0 && source_details::from_xml(text, false)) ++announcements;
        else if (monitor_events::parse(text)) ++events;
        else ADD_FAILURE() << "a torn text: " << text.substr(0, 80);
    }
    // The announcement made by setup was already read there and is not among these.
    EXPECT_EQ(announcements, 300);
    // The number of event texts is left open; one is enough to show that both kinds shared the
    // connection.
    EXPECT_GT(events, 0);
}

// What was announced while no TCP client could be made (the process out of
// descriptors) goes out once one is made on a later attempt.
TEST(Advertiser, AnnouncesOnceAClientCanBeMadeAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "runs in the plain build: the sanitizer runtimes fail without free descriptors";
#endif
    // Opened before the shortage, since its own socket needs a descriptor too.
    nul_text_peer peer;
    source_advertiser adv(at(peer), quick());
    source_details a = source("A");
    {
        // The shortage lasts for this block alone; handshake() below needs descriptors again to
        // accept.
        vyn::test::descriptor_shortage shortage;
        ASSERT_TRUE(shortage.active());
        adv.add(a);
        ASSERT_TRUE(eventually([&] { return adv.has_error(); }));
        EXPECT_EQ(adv.error_text(), "Unable to instantiate TCP client");
    }
    handshake(peer, "<source/><advertiser/>");
    EXPECT_EQ(next(peer), a.to_xml());
    // The error is a passing one here: it clears once the connection works.
    EXPECT_TRUE(eventually([&] { return !adv.has_error(); }));
}

}  // namespace
