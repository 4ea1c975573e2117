/*
 * Checks listeners in two ways. Some tests hand encoded messages straight to an implementation,
 * with no server involved, and compare the list, the change counter and the events that reach the
 * handler. The others run a listener over loopback against a scripted peer that accepts, reads and
 * answers step by step, which covers the handshake, the reconnect and the refusal of unsuitable
 * servers. List order counts in the comparisons, and so does the order of the steps, since each
 * one builds on the state left by those before.
 */
#include "tdns/listener/endpoint_listeners.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tdns/wire/message_encoding.h"
#include "tests/support/eventually.h"
#include "tests/support/nul_text_peer.h"
#include "tests/support/recording_listener_handler.h"

using namespace vyn::tdns;
using namespace std::chrono_literals;
using vyn::test::eventually;
using vyn::test::nul_text_peer;
using vyn::test::recording_handler;

namespace {

// Fed listeners get this address because their constructor wants one; their messages come through
// feed and not from a connection.
const asio::ip::tcp::endpoint nowhere{asio::ip::make_address_v4("127.0.0.1"), 9};

// Writes n as the first eight hex digits, so 9 gives "00000009-0000-4000-8000-000000000000": 36
// characters and the NUL, which fit the buffer.
std::string id_text(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-000000000000", n);
    return buf;
}
unique_id id_of(int n) { return unique_id::parse(id_text(n)); }

std::string source_xml(int id, const std::string& name) {
    return "<source><source_id>" + id_text(id) + "</source_id><name>" + name +
           "</name><metadata/><address>10.0.0.1</address><port>5961</port></source>";
}
std::string receiver_xml(int id, const std::string& name) {
    return "<receiver><receiver_id>" + id_text(id) + "</receiver_id><name>" + name +
           "</name><type>video</type><metadata/><address>10.0.0.2</address><port>0</port></receiver>";
}

// Keeps the order of the list, so comparing the result also checks where a record was placed.
std::vector<std::string> names_of(listener& l) {
    listener::endpoint_list list;
    l.get_endpoints(list);
    std::vector<std::string> out;
    for (auto& e : list) out.push_back(e->name());
    return out;
}

// A listener fed messages directly, as its io thread would.
template <class Impl>
struct fed {
    // Declared before impl, which takes its address: it is built first and destroyed last, so the
    // pointer is valid for the whole life of impl.
    recording_handler handler;
    Impl impl{nowhere, &handler};
    void feed(const std::string& plain) { impl.handle_server_message(encode_message(plain)); }
    // Copies the newest event under the handler's lock. Kind 0 with no ids means that there has
    // been none yet.
    std::pair<uint32_t, std::vector<unique_id>> last_change() {
        std::lock_guard<std::mutex> g(handler.m);
        return handler.changes.empty() ? std::pair<uint32_t, std::vector<unique_id>>{0, {}} : handler.changes.back();
    }
};

TEST(SourceListenerProtocol, MessagesChangeTheListAsTheirPrefixSays) {
    struct step {
        std::string message;
        std::vector<std::string> names;  // the list after it
        uint32_t kind;                   // 0: no event
        // The ids the event must carry. A single removal of an id that is not listed reports one
        // null id, an id that cannot be parsed reports none, and a removal of several leaves out
        // those not listed: 2, 9 and 4 give 2 and 4.
        std::vector<unique_id> ids;
    };
    // Kind 2 is a single source, 1 a list and 3 a removal. Tags match in any case, so substr(8)
    // swaps "<source>" for "<SOURCE>". Records are matched by name: Q returning under id 4 leaves
    // its old place, which turns Q, R into R, P, Q. A source with an empty name changes nothing in
    // the list but still raises an event, while broken XML and unknown messages raise none.
    const std::vector<step> steps = {
        {source_xml(1, "Q"), {"Q"}, 2, {id_of(1)}},
        {"<SOURCE>" + source_xml(2, "R").substr(8), {"Q", "R"}, 2, {id_of(2)}},
        {"<sources>" + source_xml(3, "P") + source_xml(4, "Q") + "</sources>", {"R", "P", "Q"}, 1, {id_of(3), id_of(4)}},
        // Q came back under id 4: its old id 1 names nothing any more.
        {"<remove_source><source_id>" + id_text(1) + "</source_id></remove_source>", {"R", "P", "Q"}, 3, {unique_id{}}},
        {"<remove_source><source_id>not-an-id</source_id></remove_source>", {"R", "P", "Q"}, 3, {}},
        {"<remove_sources><source_id>" + id_text(2) + "</source_id><source_id>" + id_text(9) + "</source_id><source_id>" +
             id_text(4) + "</source_id></remove_sources>",
         {"P"}, 3, {id_of(2), id_of(4)}},
        {"<source><name></name></source>", {"P"}, 2, {unique_id{}}},
        {"<sources><source>", {"P"}, 0, {}},
        {"<unheard_of/>", {"P"}, 0, {}},
    };
    fed<source_listener_impl> f;
    size_t events = 0;
    for (const auto& s : steps) {
        f.feed(s.message);
        EXPECT_EQ(names_of(f.impl), s.names) << s.message;
        if (s.kind == 0) {
            EXPECT_EQ(f.handler.changes.size(), events) << s.message;
            continue;
        }
        ++events;
        ASSERT_EQ(f.handler.changes.size(), events) << s.message;
        EXPECT_EQ(f.last_change().first, s.kind) << s.message;
        EXPECT_EQ(f.last_change().second, s.ids) << s.message;
    }
    // The counter follows the events and not the list: seven of the nine steps count, including
    // those that left the names as they were.
    EXPECT_EQ(f.impl.wait_for_change(0, 0), events);
}

// A re-announcement under a new id replaces the listed record; removing the
// stale id must not take the live record with it.
TEST(SourceListenerProtocol, StaleIdOfAReannouncedSourceRemovesNothing) {
    fed<source_listener_impl> f;
    f.feed(source_xml(1, "Cam"));
    f.feed(source_xml(2, "Cam"));
    EXPECT_EQ(names_of(f.impl), std::vector<std::string>{"Cam"});
    // Replacing the record has to drop its old id from the index as well, or the removal below
    // would find the live record through it.
    EXPECT_EQ(f.impl.find_endpoint(id_of(1)), nullptr);
    f.feed("<remove_source><source_id>" + id_text(1) + "</source_id></remove_source>");
    ASSERT_EQ(names_of(f.impl), std::vector<std::string>{"Cam"});
    EXPECT_EQ(f.impl.find_endpoint(id_of(2))->name(), "Cam");
    listener::endpoint_index index;
    f.impl.get_index(index);
    EXPECT_EQ(index.size(), 1u);
}

TEST(ReceiverListenerProtocol, ReceiverTagsAndRemovalsOfSeveral) {
    fed<receiver_listener_impl> f;
    // substr(10) cuts off "<receiver>", so only the opening tag has mixed case.
    f.feed("<ReCeIvEr>" + receiver_xml(1, "A").substr(10));
    f.feed("<receivers>" + receiver_xml(2, "B") + receiver_xml(3, "A") + "</receivers>");
    // A returns under id 3 and is placed after B, and its record under id 1 is gone.
    EXPECT_EQ(names_of(f.impl), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(f.last_change().first, 1u);
    // "<remove_receivers" followed by anything but ">" still removes several.
    f.feed("<remove_receiversX><receiver_id>" + id_text(2) + "</receiver_id></remove_receiversX>");
    // Receiver removals are reported as kind 5, where source removals are kind 3.
    EXPECT_EQ(f.last_change(), (std::pair<uint32_t, std::vector<unique_id>>{5, {id_of(2)}}));
    f.feed("<remove_receiver><receiver_id>" + id_text(3) + "</receiver_id></remove_receiver>");
    EXPECT_TRUE(names_of(f.impl).empty());
    // A source message means nothing to a receiver listener.
    f.feed(source_xml(5, "S"));
    EXPECT_TRUE(names_of(f.impl).empty());
    // One receiver, one list and two removals make four; the source message added nothing.
    EXPECT_EQ(f.handler.changes.size(), 4u);
}

TEST(ListenerCore, WaitForChangeReturnsTheCounter) {
    fed<source_listener_impl> f;
    // With a timeout of 0 the call returns the current counter at once.
    EXPECT_EQ(f.impl.wait_for_change(0, 0), 0u);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(f.impl.wait_for_change(0, 50), 0u);
    // Five milliseconds of slack below the requested 50 allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
    std::atomic<uint64_t> woke{0};
    std::thread waiter([&] { woke = f.impl.wait_for_change(0, listener::wait_forever); });
    // Leaves the waiter time to block, so that the check below shows it is not released before
    // there is a change.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(woke.load(), 0u);
    f.feed(source_xml(1, "A"));
    f.feed(source_xml(2, "B"));
    waiter.join();
    // Both messages may be in before the waiter runs again, so it can return 1 or 2.
    EXPECT_GE(woke.load(), 1u);
    EXPECT_EQ(f.impl.wait_for_change(0, 0), 2u);
    EXPECT_EQ(f.impl.wait_for_change(2, 0), 2u);
}

// Plays a discovery server for one listener over loopback.
struct scripted_server {
    nul_text_peer peer;
    asio::ip::tcp::endpoint endpoint() const { return {asio::ip::make_address_v4("127.0.0.1"), peer.port()}; }
    // For encoded messages only; the listener's opening probe is plain and is read from the peer
    // directly.
    std::string next() { return decode_message(peer.read_text().value_or("").c_str()); }
    void send(const std::string& plain) { peer.write_text(encode_message(plain)); }
};

// Short delays, so that a dropped connection is retried after 50 ms and the tests stay quick.
message_client_options quick() {
    message_client_options o;
    o.client.retry_delay = 50ms;
    o.check_slice = 20ms;
    o.check_timeout = 2000ms;
    return o;
}

// 63 characters, the length a listener accepts; 62 and 64 are refused further down.
const std::string lid(63, 'k');

TEST(ListenerCore, HandshakeQueryAndReplayAfterReconnect) {
    scripted_server server;
    recording_handler handler;
    auto l = source_listener::make(server.endpoint(), &handler, quick());
    // Called before the peer has accepted, so the request must be held back: the peer reads the
    // probe first and "<query_sources/>" only after its compatible reply.
    l->query();  // waits for the handshake
    ASSERT_TRUE(server.peer.accept());
    EXPECT_EQ(server.peer.read_text().value_or(""), "<query/><source/><listener/>");
    server.send("<compatible/><listener_id>" + lid + "</listener_id>");
    EXPECT_EQ(server.next(), "<query_sources/>");
    EXPECT_TRUE(eventually([&] { return handler.status_list() == std::vector<uint32_t>{0}; }));
    EXPECT_EQ(l->get_listener_id(), lid);
    server.send("<sources>" + source_xml(1, "A") + "</sources>");
    EXPECT_EQ(l->wait_for_change(0, 5000), 1u);

    server.peer.drop();
    ASSERT_TRUE(server.peer.accept());
    // The listener connects again by itself and offers the id it was given in place of a new
    // probe.
    EXPECT_EQ(server.next(), "<reconnect/><listener_id>" + lid + "</listener_id><source/>");
    // The earlier query is repeated without another call to query().
    EXPECT_EQ(server.next(), "<query_sources/>");
    // Connected, lost, connected. The second 0 comes although the peer has answered nothing since
    // the reconnect.
    EXPECT_TRUE(eventually([&] { return handler.status_list() == std::vector<uint32_t>{0, 1, 0}; }));
    l->destroy();
    EXPECT_EQ(handler.status_list().back(), status_destroyed);
}

TEST(ListenerCore, IncompatibleServersEndTheListener) {
    struct reply_case {
        std::string reply;
        bool raw;
        const char* why;
    };
    // The first reply goes out unencoded, as a plain server would send it; the others are encoded
    // but carry an id one character too short, one too long, or none.
    for (const auto& c : {reply_case{"<sources></sources>", true, "plain server"},
                          reply_case{"<compatible/><listener_id>" + std::string(62, 'a') + "</listener_id>", false, "62"},
                          reply_case{"<compatible/><listener_id>" + std::string(64, 'a') + "</listener_id>", false, "64"},
                          reply_case{"<compatible/>", false, "no id"}}) {
        scripted_server server;
        recording_handler handler;
        auto l = receiver_listener::make(server.endpoint(), &handler, quick());
        ASSERT_TRUE(server.peer.accept()) << c.why;
        EXPECT_EQ(server.peer.read_text().value_or(""), "<query/><receiver/><listener/>");
        if (c.raw) server.peer.write_text(c.reply);
        else server.send(c.reply);
        EXPECT_TRUE(eventually([&] { return !handler.status_list().empty(); })) << c.why;
        EXPECT_EQ(handler.status_list().front(), status_failed) << c.why;
        // After the failure a query must not put anything on the connection.
        l->query();
        EXPECT_FALSE(server.peer.read_text(100ms).has_value()) << c.why;
    }
}

TEST(ListenerCore, ReconnectBeforeAnyIdSendsNothing) {
    scripted_server server;
    recording_handler handler;
    auto l = source_listener::make(server.endpoint(), &handler, quick());
    ASSERT_TRUE(server.peer.accept());
    // Takes the probe off the connection; the peer then leaves without answering, so the listener
    // never gets an id.
    server.peer.read_text();
    server.peer.drop();  // before any compatibility reply
    ASSERT_TRUE(server.peer.accept());
    // With no id to offer, the listener sends no reconnect, and it does not repeat its probe
    // either.
    EXPECT_FALSE(server.peer.read_text(200ms).has_value());
    EXPECT_TRUE(handler.status_list().empty() || handler.status_list().back() != status_connected);
}

}  // namespace
