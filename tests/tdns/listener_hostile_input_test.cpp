// What a listener makes of a server that sends texts it should not: nothing
// crashes or reads past a buffer, a text that does not parse changes nothing,
// bad values fall back, later good messages still apply, and the texts kept
// are exactly the decoded values.
#include <gtest/gtest.h>

#include "tdns/listener/endpoint_listeners.h"
#include "tdns/wire/message_encoding.h"
#include "tests/support/eventually.h"
#include "tests/support/nul_text_peer.h"

using namespace vyn::tdns;
using namespace std::chrono_literals;

namespace {

// Callbacks may come from the listener's own thread while a test looks on, hence the atomic
// counter and the mutex around the statuses.
struct quiet_handler : listener_event_handler {
    std::atomic<int> changes{0};
    std::vector<uint32_t> statuses;
    std::mutex m;
    void on_monitor_events(const monitor_events&) override {}
    void on_change(uint32_t, const std::vector<unique_id>&) override { ++changes; }
    void on_connection(uint32_t s) override {
        std::lock_guard<std::mutex> g(m);
        statuses.push_back(s);
    }
};

// For listeners that get their texts by hand through handle_server_message() and need no server
// behind the address.
const asio::ip::tcp::endpoint nowhere{asio::ip::make_address_v4("127.0.0.1"), 9};
const std::string good_id = "6a1b2c3d-1a2b-4c3d-8e4f-0a1b2c3d4e5f";

// The name and the rest go in unescaped, so callers can pass entities or broken markup. Tests that
// need several endpoints side by side must give their own ids, since the default is the same each
// time.
std::string source(const std::string& name, const std::string& rest = "<address>10.1.1.1</address><port>5961</port>",
                   const std::string& id = good_id) {
    return "<source><source_id>" + id + "</source_id><name>" + name + "</name>" + rest + "</source>";
}

// Well formed at whatever depth, so a text built with it tests the nesting and not a missing end
// tag.
std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
}

TEST(ListenerHostileInput, BadTextsChangeNothingAndGoodOnesStillApply) {
    quiet_handler h;
    source_listener_impl l(nowhere, &h);
    // Encodes the text as a server would, so that it gets past the decoding and meets the XML
    // reader.
    auto feed = [&](const std::string& plain) { l.handle_server_message(encode_message(plain)); };
    // Cut-off elements, deep nesting, an address with text after it, a declared entity, control
    // bytes in a listener id and a NUL in the middle. The text with the NUL is given a length
    // because a bare literal would end at that byte.
    const std::string hostile[] = {
        "<source><name>X</source>",
        "<source>" + nested(400) + "<name>Deep</name></source>",
        "<sources>" + nested(400) + "</sources>",
        "<sources><source><source_id>" + good_id + "</source_id><name>Y",
        source("Bad address", "<address>10.1.1.1; rm -rf /</address>"),
        "<!DOCTYPE s [<!ENTITY e \"boom\">]><source><name>&e;</name></source>",
        "<remove_source><source_id>" + good_id + "</source_id>",
        "<remove_sources>" + nested(400) + "</remove_sources>",
        "<monitor_events><listener id=\"x\">",
        "<compatible/><listener_id>" + std::string(63, '\x01') + "</listener_id>",
        std::string("<source>\0<name>N</name></source>", 31),
        "",
    };
    for (const auto& text : hostile) feed(text);
    listener::endpoint_list list;
    l.get_endpoints(list);
    EXPECT_TRUE(list.empty());
    // A text that is not the encoding at all decodes to nothing anyone reads.
    l.handle_server_message("%%%%not base64%%%%");
    l.handle_server_message(std::string(100000, 'A'));

    // Sent to the same listener, which shows that none of the texts above left it in a state where
    // good messages no longer apply.
    feed(source("Good"));
    l.get_endpoints(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front()->name(), "Good");
}

TEST(ListenerHostileInput, KeptTextsAreTheDecodedValues) {
    struct value_case {
        std::string name_xml;
        std::string name;
        std::string rest;
        uint16_t port;
    };
    // Ports outside the range leave the default 0, while "12ab" reads as 12 because the number
    // ends at the first character that is not a digit. An entity that is not known stays in the
    // name as written, and control characters are kept. None of these records has an address,
    // which is allowed; a malformed one is not.
    const value_case cases[] = {
        {"A&amp;B &lt;C&gt; &quot;q&quot; &apos;s&apos;", "A&B <C> \"q\" 's'", "<port>5961</port>", 5961},
        {"&#x41;&#66;", "AB", "<port>1</port>", 1},
        {"ctl\x01\x1f\x7f", "ctl\x01\x1f\x7f", "<port>65535</port>", 65535},
        {"p70000", "p70000", "<port>70000</port>", 0},
        {"pneg", "pneg", "<port>-1</port>", 0},
        {"pjunk", "pjunk", "<port>12ab</port>", 12},
        {"&unknown;", "&unknown;", "", 0},
    };
    for (const auto& c : cases) {
        // A new listener for each case: they share one id, so a record left from the case before
        // could otherwise be found in place of the one under test.
        quiet_handler h;
        source_listener_impl l(nowhere, &h);
        l.handle_server_message(encode_message(source(c.name_xml, c.rest)));
        auto e = l.find_endpoint(unique_id::parse(good_id));
        ASSERT_TRUE(e) << c.name_xml;
        EXPECT_EQ(e->name(), c.name) << c.name_xml;
        EXPECT_EQ(e->port(), c.port) << c.name_xml;
    }
}

TEST(ListenerHostileInput, IdsThatAreNotVersion4RemoveNothing) {
    quiet_handler h;
    receiver_listener_impl l(nowhere, &h);
    auto feed = [&](const std::string& plain) { l.handle_server_message(encode_message(plain)); };
    const std::string receiver = "<receiver><receiver_id>" + good_id +
                                 "</receiver_id><name>R</name><type>video</type><address>10.1.1.2</address></receiver>";
    feed(receiver);
    // Near misses of the kept receiver's id: version 1, variant 0, and its very digits without
    // dashes; then all zeros. A more lenient parser would take the third for the receiver and
    // remove it.
    for (const char* id : {"6a1b2c3d-1a2b-1c3d-8e4f-0a1b2c3d4e5f", "6a1b2c3d-1a2b-4c3d-0e4f-0a1b2c3d4e5f",
                           "6a1b2c3d1a2b4c3d8e4f0a1b2c3d4e5f", "00000000-0000-0000-0000-000000000000"}) {
        // Both forms of removal, for one and for several, have to apply the same rule.
        feed(std::string("<remove_receiver><receiver_id>") + id + "</receiver_id></remove_receiver>");
        feed(std::string("<remove_receivers><receiver_id>") + id + "</receiver_id></remove_receivers>");
    }
    listener::endpoint_list list;
    l.get_endpoints(list);
    EXPECT_EQ(list.size(), 1u);
}

// A server that streams without ever ending a message loses its connection
// at the client's cap; the listener comes back and keeps its list.
TEST(ListenerHostileInput, AnEndlessMessageDropsTheConnectionNotTheListener) {
    vyn::test::nul_text_peer server;
    // Declared before the listener, as the server is, so that both outlive it when the test ends;
    // the listener holds a pointer to the handler.
    quiet_handler h;
    message_client_options o;
    o.client.retry_delay = 50ms;
    // The cap is 64 KiB and the flood below is 256 KiB, four times as much, so it is passed long
    // before the flood ends.
    o.client.max_message = 64 * 1024;
    o.check_slice = 20ms;
    auto l = source_listener::make({asio::ip::make_address_v4("127.0.0.1"), server.port()}, &h, o);
    ASSERT_TRUE(server.accept());
    // Takes the client's opening query off the connection, so that the later read_text() sees the
    // reconnect message first.
    server.read_text();
    server.write_text(encode_message("<compatible/><listener_id>" + std::string(63, 'z') + "</listener_id>"));
    server.write_text(encode_message(source("Kept")));
    // Waits until "Kept" has been applied. Without this the flood could arrive first and there
    // would be no list to preserve.
    ASSERT_EQ(l->wait_for_change(0, 5000), 1u);
    // Raw bytes without the NUL that would end a message, so the client's buffer grows until it
    // reaches the cap.
    server.write_bytes(std::string(256 * 1024, 'Q'));
    // A second accept succeeds only if the client dropped the old connection and came back after
    // its 50 ms delay.
    ASSERT_TRUE(server.accept());
    // The client asks to resume under the id it was given and does not start over as a new
    // listener, so that id has to survive the lost connection.
    EXPECT_EQ(decode_message(server.read_text().value_or("").c_str()),
              "<reconnect/><listener_id>" + std::string(63, 'z') + "</listener_id><source/>");
    listener::endpoint_list list;
    l->get_endpoints(list);
    EXPECT_EQ(list.size(), 1u);
}

// A server naming more endpoints than a listener keeps: the newcomers are
// dropped, known names still update, and a removal makes room again.
TEST(ListenerHostileInput, EndpointsPastTheBoundAreDropped) {
    quiet_handler h;
    source_listener_impl l(nowhere, &h);
    auto feed = [&](const std::string& plain) { l.handle_server_message(encode_message(plain)); };
    std::vector<unique_id> ids;
    std::string list = "<sources>";
    // Note the <=: this makes one endpoint more than the bound, with names and ids that are all
    // different. They go out as a single list, so the bound has to hold within one message too.
    for (size_t i = 0; i <= listener::max_endpoints; ++i) {
        ids.push_back(unique_id::generate());
        list += source("S" + std::to_string(i), "", ids.back().to_string());
    }
    feed(list + "</sources>");
    auto count = [&] {
        listener::endpoint_list out;
        l.get_endpoints(out);
        return out.size();
    };
    EXPECT_EQ(count(), listener::max_endpoints);
    EXPECT_FALSE(l.find_endpoint(ids.back())) << "the one past the bound";

    const unique_id late = unique_id::generate(), renewed = unique_id::generate();
    feed(source("Late", "", late.to_string()));
    EXPECT_FALSE(l.find_endpoint(late));
    // Endpoints are matched by name, so S0 under a new id replaces the old record and the count
    // does not grow. A check of the count alone would refuse this update.
    feed(source("S0", "", renewed.to_string()));  // a known name at the bound
    EXPECT_TRUE(l.find_endpoint(renewed));
    EXPECT_EQ(count(), listener::max_endpoints);

    // S1 is removed and not S0, whose first id no longer belongs to a record after the update
    // above. The one free place then goes to "Late", which was refused before.
    feed("<remove_source><source_id>" + ids[1].to_string() + "</source_id></remove_source>");
    feed(source("Late", "", late.to_string()));
    EXPECT_TRUE(l.find_endpoint(late));
    EXPECT_EQ(count(), listener::max_endpoints);
}

// A server whose endpoints are each as large as a message: the bytes kept
// are bounded as well as the count. Small records still fit beside the large
// ones, and a smaller update or a removal makes room again.
TEST(ListenerHostileInput, EndpointsPastTheByteBoundAreDropped) {
    quiet_handler h;
    source_listener_impl l(nowhere, &h);
    auto feed = [&](const std::string& plain) { l.handle_server_message(encode_message(plain)); };
    // 8 MiB of metadata for each record, so that the byte bound is reached after a modest number
    // of them.
    const size_t large = size_t(8) << 20;
    const std::string metadata = "<metadata>" + std::string(large, 'm') + "</metadata>";
    // Four records more than the metadata alone could fit, so the last ones are refused even if a
    // record is charged for nothing else.
    const size_t offered = listener::max_endpoint_bytes / large + 4;
    auto large_name = [](size_t i) { return std::string("L").append(std::to_string(i)); };
    std::vector<unique_id> ids;
    for (size_t i = 0; i < offered; ++i) {
        ids.push_back(unique_id::generate());
        feed(source(large_name(i), metadata, ids.back().to_string()));
    }
    auto kept = [&] {
        listener::endpoint_list out;
        l.get_endpoints(out);
        size_t bytes = 0;
        // Counts the metadata alone, which makes up nearly all of a large record; names and other
        // fields are left out of the sum.
        for (const auto& e : out) bytes += e->metadata().size();
        return std::pair{out.size(), bytes};
    };
    const auto [count, bytes] = kept();
    EXPECT_LT(count, offered);
    EXPECT_LE(bytes, listener::max_endpoint_bytes);
    // The bound need not be met exactly, since a record that does not fit is dropped whole. Two
    // records, 16 MiB, are allowed as slack; a larger gap would mean that the listener gives up
    // too early.
    EXPECT_GE(bytes + 2 * large, listener::max_endpoint_bytes) << "dropped well before the bound";
    EXPECT_TRUE(l.find_endpoint(ids.front()));
    EXPECT_FALSE(l.find_endpoint(ids.back()));

    const unique_id small = unique_id::generate(), shrunk = unique_id::generate(), late = unique_id::generate();
    // Less than one large record's room is left, but a few bytes still fit, so a refused large
    // record must not close the list to small ones.
    feed(source("Small", "", small.to_string()));
    EXPECT_TRUE(l.find_endpoint(small));
    // A larger update of a known name past the bound is dropped; the record stays.
    const unique_id grown = unique_id::generate();
    feed(source("Small", metadata + metadata.substr(0, 1024), grown.to_string()));
    EXPECT_FALSE(l.find_endpoint(grown));
    EXPECT_TRUE(l.find_endpoint(small));

    // This name was offered last in the loop and refused, so it is still unknown and needs room
    // for a full 8 MiB, which is not there yet.
    feed(source(large_name(offered - 1), metadata, late.to_string()));
    EXPECT_FALSE(l.find_endpoint(late));
    // The update replaces the 8 MiB record of L0 with one that has no metadata, and the bytes it
    // gave up must be credited. The same text for "late" that was refused a moment ago then fits.
    feed(source(large_name(0), "", shrunk.to_string()));  // a known name, now small
    EXPECT_TRUE(l.find_endpoint(shrunk));
    feed(source(large_name(offered - 1), metadata, late.to_string()));
    EXPECT_TRUE(l.find_endpoint(late));
    // L0 is small now but still a record, so it remains part of count.
    EXPECT_EQ(kept().first, count + 2);  // "Small" and the late one

    const unique_id later = unique_id::generate();
    feed(source("Later", metadata, later.to_string()));
    EXPECT_FALSE(l.find_endpoint(later));
    // Removal has to give the bytes back just as shrinking does. ids[1] is used because L0 now
    // goes by the id in shrunk, so ids[0] would remove nothing.
    feed("<remove_source><source_id>" + ids[1].to_string() + "</source_id></remove_source>");
    feed(source("Later", metadata, later.to_string()));
    EXPECT_TRUE(l.find_endpoint(later));
}

}  // namespace
