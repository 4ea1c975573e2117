/*
 * Runs one discovery_server per test on a loopback port picked by the system and talks to it
 * through raw peers that write and read whole texts. A peer either probes first, with "<query/>"
 * and a tag, and then speaks encoded messages, or sends plain XML at once and is served as a plain
 * query or a plain announcement. What one connection sends is checked by reading what arrives on
 * another. Each read takes the next waiting message, so a test has to read them in the order the
 * server sends them.
 */
#include "tdns/server/discovery_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/encoding/base64.h"
#include "tdns/wire/message_encoding.h"
#include "tests/support/nul_text_peer.h"

using namespace vyn::tdns;
using namespace std::chrono_literals;
using vyn::test::nul_text_peer;

namespace {

struct server_fixture : ::testing::Test {
    // Small on purpose, so that the hostile cases cross them with little traffic: 64 * 1024 is
    // 65536 bytes, below the 70 * 1024 = 71680 sent without a NUL, and three endpoints is one less
    // than the four announced there.
    server_limits limits() {
        server_limits l;
        l.max_message = 64 * 1024;
        l.max_endpoints_per_connection = 3;
        return l;
    }
    // Has to stay declared before port: members are initialised in this order, and port asks the
    // running server which number it got for the requested 0.
    discovery_server server{{asio::ip::make_address_v4("127.0.0.1"), 0}, limits()};
    uint16_t port = server.local_endpoint().port();

    nul_text_peer connect() { return nul_text_peer::connect_to(port); }
    // A client past the probe; for listeners, its listener id.
    nul_text_peer probed(const std::string& tag, std::string* listener_id = nullptr) {
        auto p = connect();
        // The probe itself goes out as plain text; only the reply and what follows are encoded.
        p.write_text("<query/>" + tag);
        // A peer that gets no reply hands on an empty text instead of reading an empty optional.
        auto reply = decode_message(p.read_text().value_or(""));
        EXPECT_EQ(reply.rfind("<compatible/>", 0), 0u) << tag;
        // The reply is two elements side by side, so it is wrapped in "<r>" to give the parser a
        // single root.
        if (listener_id) *listener_id = listener_id_from_xml("listener_id", ("<r>" + reply + "</r>").c_str());
        return p;
    }
    static std::string next(nul_text_peer& p) { return decode_message(p.read_text().value_or("")); }
};

// Base64 of the text without the key: what a peer with another table sends.
std::string base64_like(const std::string& text) { return base64_encode(text.data(), int32_t(text.size())); }

std::string source_xml(const unique_id& id, const std::string& name, const char* address = "0.0.0.0") {
    return "<source><source_id>" + id.to_string() + "</source_id><name>" + name +
           "</name><metadata/><address>" + address + "</address><port>5961</port></source>";
}

TEST_F(server_fixture, ProbesOfTheFourKinds) {
    for (const char* tag : {"<source/><advertiser/>", "<receiver/><advertiser/>"}) probed(tag);
    for (const char* tag : {"<source/><listener/>", "<receiver/><listener/>"}) {
        std::string lid;
        probed(tag, &lid);
        EXPECT_TRUE(is_listener_id(lid)) << lid;
    }
    // A tag outside the four kinds ends the connection rather than being answered.
    auto bad = connect();
    bad.write_text("<query/><nonsense/>");
    EXPECT_TRUE(bad.closed_by_peer());
}

TEST_F(server_fixture, PlainQueryAndAnnouncementSeeEachOtherAndAdvertisedSources) {
    auto query = connect();
    query.write_text("<query/>");
    // Reading the empty list first proves that the query is registered, so the announcement below
    // must arrive as a separate "<add_source>" and not inside this first answer.
    EXPECT_EQ(query.read_text(), "<sources></sources>");

    auto announcer = connect();
    announcer.write_text("<source><name>HOST (Cam)</name><metadata/><address>0.0.0.0</address><port>5961</port></source>");
    auto added = query.read_text().value_or("");
    EXPECT_EQ(added.rfind("<add_source><source>", 0), 0u) << added;
    auto record = source_details::from_xml(added, true);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name(), "HOST (Cam)");
    EXPECT_EQ(record->address().to_string(), "127.0.0.1");  // filled from the connection
    EXPECT_EQ(record->port(), 5961);

    // An advertised source reaches the plain query too.
    auto adv = probed("<source/><advertiser/>");
    // This source comes in encoded and under an id, yet the plain query reads it without decoding.
    auto id = unique_id::generate();
    adv.write_text(encode_message(source_xml(id, "B")));
    auto second = source_details::from_xml(query.read_text().value_or(""), true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name(), "B");

    // No removal text is sent: losing the connection is what takes the announcement off the list.
    announcer.drop();
    auto removed = query.read_text().value_or("");
    EXPECT_EQ(removed.rfind("<remove_source><source>", 0), 0u) << removed;
    EXPECT_EQ(source_details::from_xml(removed, true)->name(), "HOST (Cam)");
}

TEST_F(server_fixture, ListenersFollowAdvertisersAndAdvertisersHearListenersLeave) {
    auto adv = probed("<source/><advertiser/>");
    auto id = unique_id::generate();
    adv.write_text(encode_message(source_xml(id, "A", "10.0.0.7")));
    std::string lid;
    auto listener = probed("<source/><listener/>", &lid);
    // The source was announced before this listener joined, so it is learned from the requested
    // list.
    listener.write_text(encode_message("<query_sources/>"));
    std::vector<std::shared_ptr<source_details>> list;
    ASSERT_TRUE(source_details::list_from_xml(next(listener), list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->id(), id);
    EXPECT_EQ(list[0]->address().to_string(), "10.0.0.7");

    // Replaced by id, then removed.
    adv.write_text(encode_message(source_xml(id, "A2", "10.0.0.7")));
    // The same id under a new name arrives as one more source message. No removal comes in
    // between: the next read is already the one for the explicit removal.
    EXPECT_EQ(source_details::from_xml(next(listener), false)->name(), "A2");
    adv.write_text(encode_message("<remove_source><source_id>" + id.to_string() + "</source_id></remove_source>"));
    EXPECT_EQ(id_from_xml("source_id", next(listener).c_str()), id);

    // Forwarding: a monitor request gets the listener's own id, whatever it claimed.
    auto id2 = unique_id::generate();
    adv.write_text(encode_message(source_xml(id2, "M")));
    // Takes the announcement of M off the connection; left there, it would be read in place of the
    // events below.
    next(listener);
    listener.write_text(encode_message("<monitor_request><source_id>" + id2.to_string() +
                                       "</source_id><listener_id>forged</listener_id><monitor_capabilities>"
                                       "<property name=\"video-codec\"/></monitor_capabilities></monitor_request>"));
    // The first message the advertiser reads after its probe reply. The claimed "forged" has been
    // replaced by the id the server gave this listener.
    auto forwarded = next(adv);
    EXPECT_EQ(listener_id_from_xml("listener_id", forwarded.c_str()), lid) << forwarded;

    // Events for "*" and for this listener reach it, each with its own entries only.
    adv.write_text(encode_message("<monitor_events><events_type>source</events_type><listener id=\"*\"><source id=\"" +
                                  id2.to_string() + "\"><property name=\"a\" value=\"1\"/></source></listener>"
                                  "<listener id=\"someone-else\"><source id=\"x\"/></listener></monitor_events>"));
    auto events = next(listener);
    // The "*" entry arrives rewritten to this listener's own id, and the entry addressed to
    // another listener is left out.
    EXPECT_NE(events.find("<listener id=\"" + lid + "\">"), std::string::npos) << events;
    EXPECT_EQ(events.find("someone-else"), std::string::npos);

    listener.drop();
    EXPECT_EQ(next(adv), "<remove_listener>" + lid + "</remove_listener>");
}

TEST_F(server_fixture, EndpointsOfOneConnectionGoWithIt) {
    auto adv = probed("<receiver/><advertiser/>");
    auto listener = probed("<receiver/><listener/>");
    auto id = unique_id::generate();
    adv.write_text(encode_message("<receiver><receiver_id>" + id.to_string() +
                                  "</receiver_id><name>R</name><metadata/><address>0.0.0.0</address><port>0</port></receiver>"));
    EXPECT_EQ(receiver_details::from_xml(next(listener), false)->id(), id);
    // Another connection cannot replace or remove it.
    auto other = probed("<receiver/><advertiser/>");
    other.write_text(encode_message("<remove_receiver><receiver_id>" + id.to_string() + "</receiver_id></remove_receiver>"));
    // adv itself sends no removal before it goes.
    adv.drop();
    EXPECT_EQ(id_from_xml("receiver_id", next(listener).c_str()), id);
}

TEST_F(server_fixture, ListenerComingBackKeepsAWellFormedFreeId) {
    // 60 + 3 = 63 characters, a length the server accepts as a listener id.
    const std::string mine = std::string(60, 'k') + "abc";
    auto back = connect();
    // Reconnecting replaces the probe, so this first message is already encoded. The id that was
    // kept shows only in what the advertiser hears once the listener leaves.
    back.write_text(encode_message("<reconnect/><listener_id>" + mine + "</listener_id><source/>"));
    auto adv = probed("<source/><advertiser/>");
    std::this_thread::sleep_for(50ms);  // the two connections are read apart
    back.drop();
    EXPECT_EQ(next(adv), "<remove_listener>" + mine + "</remove_listener>");

    // A malformed id is replaced by a fresh one.
    auto odd = connect();
    odd.write_text(encode_message("<reconnect/><listener_id>short</listener_id><source/>"));
    // Gives the server time to take in the reconnect before the connection goes away.
    std::this_thread::sleep_for(50ms);
    odd.drop();
    auto removal = next(adv);
    auto given = listener_id_from_xml("remove_listener", removal.c_str());
    EXPECT_TRUE(is_listener_id(given)) << removal;
}

TEST_F(server_fixture, HostilePeersAreClosedOrIgnored) {
    struct hostile {
        const char* name;
        std::function<void(nul_text_peer&)> act;
        // True if the server must end the connection, false if it must ignore the input and keep
        // the connection open.
        bool closed;
    };
    auto adv_tag = [](nul_text_peer& p) {
        p.write_text("<query/><source/><advertiser/>");
        // Waits for the probe reply, so that what a case sends next is handled as an advertiser's
        // messages.
        p.read_text();
    };
    const std::vector<hostile> cases = {
        {"no NUL past the cap", [](nul_text_peer& p) { p.write_bytes(std::string(70 * 1024, 'x')); }, true},
        {"first message not Base64", [](nul_text_peer& p) { p.write_text("%%%%"); }, true},
        {"first message encoded with another key",
         [](nul_text_peer& p) { p.write_text(base64_like("<reconnect/><advertiser/><source/>")); }, true},
        {"plain announcement without a name", [](nul_text_peer& p) { p.write_text("<source><port>1</port></source>"); },
         true},
        {"too many endpoints",
         [&](nul_text_peer& p) {
             adv_tag(p);
             // Each announcement has a fresh id, so none replaces another and the fourth exceeds
             // the limit of three.
             for (int i = 0; i < 4; ++i) p.write_text(encode_message(source_xml(unique_id::generate(), "E")));
         },
         true},
        {"deep XML and bad ids and ports are ignored",
         [&](nul_text_peer& p) {
             adv_tag(p);
             std::string deep;
             // 3000 times 8 characters is 24000, about 32000 in Base64. That is well under the
             // message cap, so it is the nesting that is tested and not the size.
             for (int i = 0; i < 3000; ++i) deep += "<source>";
             p.write_text(encode_message(deep));
             p.write_text(encode_message("<source><source_id>not-an-id</source_id><name>x</name></source>"));
             p.write_text(encode_message("<source><name>no id</name></source>"));
             p.write_text(encode_message("<monitor_events><listener id=\"*\">" + deep + "</listener></monitor_events>"));
         },
         false},
    };
    for (const auto& h : cases) {
        SCOPED_TRACE(h.name);
        auto p = connect();
        h.act(p);
        EXPECT_EQ(p.closed_by_peer(300ms), h.closed);
    }
    // Neither the ignored announcements nor those of the connection cut for having too many are
    // still listed.
    EXPECT_EQ(server.source_count(), 0u);
    // The server still serves.
    auto q = connect();
    q.write_text("<query/>");
    EXPECT_EQ(q.read_text(), "<sources></sources>");
}

}  // namespace
