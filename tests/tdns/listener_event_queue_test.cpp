/*
 * Checks how a listener queues monitor events and looks after its subscriptions. The tests call
 * the on_... handlers directly in place of a server, take batches out with wait_for_event(), and
 * see from a recording subclass which subscription calls come through. Events wait in a bounded
 * queue until one call takes them as a batch; a batch handed back with keep_event_list() then
 * lives until it is released by its array pointer. Losing the connection empties the queue and
 * clears the subscriptions.
 */
#include "tdns/listener/listener_event_queue.h"

#include "tdns/messages/monitor_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vyn::tdns;
using namespace std::chrono_literals;

namespace {

// Records the subscription calls the base class makes, so the tests can tell what got past its
// checks. The endpoint handed to the base is just a loopback address.
struct test_listener : vyn::common::listener {
    test_listener() : listener({asio::ip::make_address_v4("127.0.0.1"), 5959}) {}
    bool wait_for_change(uint32_t) override { return false; }
    void clear_subscriptions() override { ++cleared; }
    void remove_subscriptions(const std::vector<unique_id>& ids) override { removed.push_back(ids); }
    void set_subscription(const unique_id& id, bool on) override { calls.push_back({id, on}); }
    int cleared = 0;
    std::vector<std::vector<unique_id>> removed;
    std::vector<std::pair<unique_id, bool>> calls;
};

const unique_id endpoint = unique_id::parse("0b0e6a84-4d8c-4c3e-9a5b-6f2d1c0e9a11");

monitor_events events_of(const std::vector<std::pair<std::string, std::string>>& pairs) {
    monitor_events m(0);
    monitor_events::endpoint_map e;
    // The pairs land in a map, so a name given twice keeps its last value and makes one event.
    for (const auto& [n, v] : pairs) e[endpoint][n] = v;
    m.merge("L", e);
    return m;
}

TEST(ListenerEventQueue, KeepsTheNewest512OldestFirst) {
    test_listener l;
    // One more than the queue holds: p0 is pushed out, leaving p1 to p512.
    for (int i = 0; i < 513; ++i) l.on_monitor_events(events_of({{"p" + std::to_string(i), std::to_string(i)}}));
    auto batch = l.wait_for_event(0);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->events.size(), 512u);
    EXPECT_EQ(batch->events.front().name, "p1");
    EXPECT_EQ(batch->events.back().name, "p512");
    EXPECT_EQ(batch->events.front().id, endpoint.to_string());
    // The first wait took the whole queue, and a limit of 0 returns null at once instead of
    // blocking.
    EXPECT_EQ(l.wait_for_event(0), nullptr);
}

TEST(ListenerEventQueue, PropertylessEndpointsQueueNothingAndWakeNobody) {
    test_listener l;
    monitor_events m(0);
    // The endpoint is named but has no properties, so there is no event to hand out.
    m.merge("L", {{endpoint, {}}});
    std::atomic<bool> woke{false};
    std::thread t([&] { woke = l.wait_for_event(150) != nullptr; });
    // Lets the thread get into its wait first; the message then arrives well within the 150 ms,
    // and the wait must still run out with null.
    std::this_thread::sleep_for(20ms);
    l.on_monitor_events(m);
    t.join();
    EXPECT_FALSE(woke);
}

TEST(ListenerEventQueue, WaitWithoutLimitReturnsOnlyWithAnEvent) {
    test_listener l;
    std::atomic<bool> done{false};
    std::thread t([&] {
        auto b = l.wait_for_event(listener::wait_forever);
        done = b && b->events.size() == 1;
    });
    std::this_thread::sleep_for(50ms);
    // With nothing queued the wait must still be blocking; returning null would also leave done
    // false, but then the check after join() fails.
    EXPECT_FALSE(done);
    l.on_monitor_events(events_of({{"tally-on-program", "true"}}));
    t.join();
    EXPECT_TRUE(done);
}

TEST(ListenerEventQueue, ALostConnectionForgetsEventsAndSubscriptionsOnce) {
    test_listener l;
    l.on_connection(status_connected);
    EXPECT_TRUE(l.is_connected());
    for (int i = 0; i < 10; ++i) l.on_monitor_events(events_of({{"p", std::to_string(i)}}));
    l.on_connection(status_lost);
    EXPECT_FALSE(l.is_connected());
    EXPECT_EQ(l.wait_for_event(0), nullptr);
    EXPECT_EQ(l.cleared, 1);
    // Already down, so this is not a second loss and the count stays at 1. Connecting again and
    // then failing counts as a new one and makes it 2.
    l.on_connection(status_destroyed);
    EXPECT_EQ(l.cleared, 1);
    l.on_connection(status_connected);
    l.on_connection(status_failed);
    EXPECT_EQ(l.cleared, 2);
}

TEST(ListenerEventQueue, OnlyVersion4IdsReachTheSubscription) {
    test_listener l;
    // Null, empty, plain text, version 1, and a last group one digit short. None may reach
    // set_subscription().
    for (const char* bad : {static_cast<const char*>(nullptr), "", "not an id", "0b0e6a84-4d8c-1c3e-9a5b-6f2d1c0e9a11",
                            "0b0e6a84-4d8c-4c3e-9a5b-6f2d1c0e9a1"})
        l.subscribe(bad);
    EXPECT_TRUE(l.calls.empty());
    l.subscribe("0B0E6A84-4D8C-4C3E-9A5B-6F2D1C0E9A11");
    l.unsubscribe(endpoint.to_string().c_str());
    ASSERT_EQ(l.calls.size(), 2u);
    // The upper-case text arrives as the same id as the lower-case one, because ids are parsed
    // before they are passed on.
    EXPECT_EQ(l.calls[0], std::make_pair(endpoint, true));
    EXPECT_EQ(l.calls[1], std::make_pair(endpoint, false));
}

TEST(ListenerEventQueue, RemovalsEndSubscriptionsOtherChangesDoNot) {
    test_listener l;
    for (uint32_t kind = 1; kind <= 5; ++kind) l.on_change(kind, {endpoint});
    // Of the five kinds of change, two take subscriptions away, and they pass on the ids they were
    // given.
    ASSERT_EQ(l.removed.size(), 2u);
    EXPECT_EQ(l.removed[0], std::vector<unique_id>{endpoint});
}

TEST(ListenerEventQueue, BatchesLiveUntilReleased) {
    test_listener l;
    l.on_monitor_events(events_of({{"a", "1"}}));
    auto batch = l.wait_for_event(0);
    int array_stand_in = 0;
    // The array address is the key by which release_event_list() finds the batch again; here the
    // address of a local variable serves.
    batch->array = &array_stand_in;
    const std::string* kept = &batch->events.front().value;
    l.keep_event_list(std::move(batch));
    // Holds only while the batch is alive and its events have not moved. After the last release
    // below, kept must not be read.
    EXPECT_EQ(*kept, "1");  // still owned by the listener
    int other = 0;
    // An unknown pointer and null must both be accepted quietly; the third call is the one that
    // matches the kept batch.
    l.release_event_list(&other);
    l.release_event_list(nullptr);
    l.release_event_list(&array_stand_in);
}

}  // namespace
