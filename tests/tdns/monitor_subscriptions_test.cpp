/*
 * Drives a subscription store with published property values and checks the messages it hands to
 * its send callback. Values reach listeners that subscribed to them, while autosub properties go
 * out under the listener "*" without a subscription. Sending happens in the background once the
 * store is both started and connected, so tests wait with eventually() before reading the shared
 * log. Endpoints must be added before their properties can be subscribed to.
 */
#include "tdns/advertiser/monitor_subscriptions.h"

#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/eventually.h"

using namespace vyn::tdns;
using namespace std::chrono_literals;
using vyn::test::eventually;

namespace {

const unique_id E = unique_id::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const std::string L1(63, 'a'), L2(63, 'b');

// Receives what the store sends and keeps it parsed, so tests compare maps instead of XML text.
// The store calls send() while the test thread reads, so the three methods take the lock.
struct sent_log {
    std::mutex lock;
    std::vector<std::shared_ptr<monitor_events>> messages;
    bool accept = true;
    bool send(const std::string& text) {
        std::lock_guard<std::mutex> g(lock);
        messages.push_back(monitor_events::parse(text));
        return accept;
    }
    size_t size() {
        std::lock_guard<std::mutex> g(lock);
        return messages.size();
    }
    // Returns the map by value, so the caller's copy stays valid after the lock is released. An
    // index past the end throws, which is why tests first assert the size.
    monitor_events::listener_map at(size_t i) {
        std::lock_guard<std::mutex> g(lock);
        return messages.at(i)->events();
    }
};

source_details endpoint(std::vector<property_t> properties) {
    source_details d;
    d.set_id(E);
    d.set_name("S");
    d.monitor_capabilities() = std::move(properties);
    return d;
}

monitor_request request(const std::string& listener, std::vector<std::string> names, bool unsubscribe = false) {
    monitor_request r(request_kind_source);
    r.listener_id = listener;
    r.id = E;
    r.properties = std::move(names);
    r.unsubscribe = unsubscribe;
    return r;
}

struct store_fixture : ::testing::Test {
    sent_log log;
    // The log is declared before the store, so it is built first and destroyed last, and the
    // callback never outlives the object it writes to. The last argument is the pause between
    // bursts, kept at 30 ms so that tests run fast.
    monitor_subscriptions store{0, [this](const std::string& t) { return log.send(t); }, 30ms};
    void SetUp() override {
        // The third value of each entry is the autosub flag; "auto" is the one property here that
        // needs no subscription.
        store.add_endpoint(endpoint({{"tally", "bool", false}, {"name", "string", false}, {"auto", "int", true}}));
    }
    void connect() {
        store.set_connected(true);
        store.start();
    }
};

using props = monitor_events::property_map;

TEST_F(store_fixture, UnsubscribedValuesAreRememberedAndAnsweredOnSubscription) {
    connect();
    store.publish(E, {{"tally", "true"}});
    // This is over three times the 30 ms pause, long enough for a wrongly queued message to show
    // up in the log.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.size(), 0u);  // nobody follows it, and it is not autosub
    store.subscribe(request(L1, {"tally"}));
    ASSERT_TRUE(eventually([&] { return log.size() == 1; }));
    EXPECT_EQ(log.at(0).at(L1).at(E), (props{{"tally", "true"}}));
}

TEST_F(store_fixture, SubscriptionsOnlyToDeclaredNonAutosubProperties) {
    // Of the three names only "tally" is accepted: "auto" is already sent to everyone and
    // "missing" was not declared. One refused name does not spoil the rest of the request.
    store.subscribe(request(L1, {"auto", "missing", "tally"}));
    EXPECT_EQ(store.subscribers("tally", E), std::set<std::string>{L1});
    EXPECT_TRUE(store.subscribers("auto", E).empty());
    EXPECT_TRUE(store.subscribers("missing", E).empty());
    auto other = request(L1, {"tally"});
    other.id = unique_id::generate();  // not announced
    store.subscribe(other);
    EXPECT_TRUE(store.subscribers("tally", other.id).empty());
    store.unsubscribe(request(L2, {"tally", "never"}, true));  // never subscribed: nothing changes
    EXPECT_EQ(store.subscribers("tally", E), std::set<std::string>{L1});
}

TEST_F(store_fixture, ListenersPastTheLimitAreNotFollowed) {
    // The first max_listeners ids are accepted and the last ten are refused.
    for (size_t i = 0; i < monitor_subscriptions::max_listeners + 10; ++i)
        store.subscribe(request("listener " + std::to_string(i), {"tally"}));
    EXPECT_EQ(store.subscribers("tally", E).size(), monitor_subscriptions::max_listeners);
    // The limit counts listeners and not subscriptions, so "listener 0" can still add a property
    // when the store is full.
    store.subscribe(request("listener 0", {"name"}));  // one already followed may add more
    EXPECT_EQ(store.subscribers("name", E).size(), 1u);
}

TEST_F(store_fixture, AutosubGoesToEveryoneAndEachUpdateIsOneMessageInOrder) {
    // Nothing has been published yet, so these subscriptions have no remembered value to answer
    // with, and the two publishes below account for both expected messages.
    store.subscribe(request(L1, {"tally"}));
    store.subscribe(request(L2, {"tally", "name"}));
    connect();
    store.publish(E, {{"auto", "1"}});
    // One publish is split by audience inside a single message: "*" gets auto=2, L1 gets its
    // tally, and L2 gets both tally and name.
    store.publish(E, {{"tally", "false"}, {"name", "N"}, {"auto", "2"}});
    ASSERT_TRUE(eventually([&] { return log.size() == 2; }));
    EXPECT_EQ(log.at(0).at("*").at(E), (props{{"auto", "1"}}));
    auto second = log.at(1);
    EXPECT_EQ(second.at("*").at(E), (props{{"auto", "2"}}));
    EXPECT_EQ(second.at(L1).at(E), (props{{"tally", "false"}}));
    EXPECT_EQ(second.at(L2).at(E), (props{{"name", "N"}, {"tally", "false"}}));
}

TEST_F(store_fixture, RemovedListenerHearsNothingMore) {
    store.subscribe(request(L1, {"tally"}));
    // L2 stays subscribed so that a message is still sent; without it there would be nothing in
    // which to check that L1 is absent.
    store.subscribe(request(L2, {"tally"}));
    store.remove_listener(L1);
    connect();
    store.publish(E, {{"tally", "true"}});
    ASSERT_TRUE(eventually([&] { return log.size() == 1; }));
    EXPECT_EQ(log.at(0).count(L1), 0u);
    EXPECT_EQ(log.at(0).count(L2), 1u);
}

// Stale state is not replayed after a reconnection: a listener that left, an
// unsubscribed property and a removed endpoint stay out of the rebuilt events.
TEST_F(store_fixture, ResendAfterReconnectionHoldsOnlyCurrentState) {
    source_details second = endpoint({{"tally", "bool", false}});
    second.set_id(unique_id::generate());
    store.add_endpoint(second);
    store.subscribe(request(L1, {"tally", "name"}));
    store.subscribe(request(L2, {"tally"}));
    auto on_second = request(L2, {"tally"});
    on_second.id = second.id();
    store.subscribe(on_second);
    connect();
    store.publish(E, {{"tally", "true"}, {"name", "N"}});
    store.publish(second.id(), {{"tally", "x"}});
    // Both publishes must have gone out before the connection drops, so that the third message can
    // come from nothing but resend_all().
    ASSERT_TRUE(eventually([&] { return log.size() == 2; }));

    // The removals happen while disconnected, so nothing is sent between them. resend_all() then
    // rebuilds from what is left, and reconnecting releases the result as one message.
    store.set_connected(false);
    store.remove_listener(L2);
    store.unsubscribe(request(L1, {"name"}, true));
    store.remove_endpoint(second.id());
    store.resend_all();
    store.set_connected(true);
    ASSERT_TRUE(eventually([&] { return log.size() == 3; }));
    // L2 took its entries for both endpoints with it, L1 gave up "name", and the second endpoint
    // is gone, which leaves tally=true for L1 alone.
    EXPECT_EQ(log.at(2), (monitor_events::listener_map{{L1, {{E, {{"tally", "true"}}}}}}));
    EXPECT_EQ(store.remembered_endpoints(), 1u);
}

// While the server is not reached, changes merge into one waiting message
// holding the newest value of each property, instead of a message each.
TEST_F(store_fixture, ChangesWhileDisconnectedCoalesce) {
    store.subscribe(request(L1, {"tally", "name"}));
    // The store is started without being connected, so it may queue but not send.
    store.start();
    // The 1000 values overwrite each other in the waiting message, so tally ends at 999, and the
    // later "name" joins it there without adding a second message.
    for (int i = 0; i < 1000; ++i) store.publish(E, {{"tally", std::to_string(i)}});
    store.publish(E, {{"name", "N"}});
    EXPECT_EQ(store.queued(), 1u);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.size(), 0u);  // nothing is sent meanwhile
    store.set_connected(true);
    ASSERT_TRUE(eventually([&] { return log.size() == 1; }));
    EXPECT_EQ(log.at(0).at(L1).at(E), (props{{"name", "N"}, {"tally", "999"}}));
}

TEST_F(store_fixture, UpdatesWithinOnePauseGoOutAsSeparateMessagesOfOneBurst) {
    // A separate store with a pause of 400 ms leaves time to look at the log inside the pause. The
    // fixture's own store is not started here and adds nothing to the shared log.
    monitor_subscriptions slow{0, [this](const std::string& t) { return log.send(t); }, 400ms};
    slow.add_endpoint(endpoint({{"tally", "bool", false}}));
    slow.subscribe(request(L1, {"tally"}));
    slow.set_connected(true);
    slow.start();
    slow.publish(E, {{"tally", "0"}});
    ASSERT_TRUE(eventually([&] { return log.size() == 1; }));
    // These two arrive inside the pause that follows the first message. Since the store is
    // connected they are not merged, so the values 1 and 2 both arrive, in that order.
    slow.publish(E, {{"tally", "1"}});
    slow.publish(E, {{"tally", "2"}});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.size(), 1u);  // the pause holds the next burst back
    ASSERT_TRUE(eventually([&] { return log.size() == 3; }));
    EXPECT_EQ(log.at(1).at(L1).at(E).at("tally"), "1");
    EXPECT_EQ(log.at(2).at(L1).at(E).at("tally"), "2");
    slow.stop();
}

}  // namespace
