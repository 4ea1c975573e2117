/*
 * Checks the XML form of three message types: monitor events, control requests and monitor
 * requests. Writing is compared with exact text, so element order, sorting and escaping are fixed,
 * and reading is tested with the writer's own output as well as with odd input. The readers are
 * lenient about details such as letter case or surplus elements, but give a null or invalid result
 * when the kind of message cannot be established.
 */
#include <gtest/gtest.h>

#include "tdns/messages/control_request.h"
#include "tdns/messages/monitor_events.h"
#include "tdns/messages/monitor_request.h"

using namespace vyn::tdns;

namespace {

const unique_id X = unique_id::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const unique_id Y = unique_id::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7");

TEST(MonitorEvents, WritesSortedAndReadsBack) {
    // Kind 0 is written as "source" and kind 1 as "receiver"; the kind also decides the name of
    // the endpoint elements.
    monitor_events e(0);
    // L2 is merged before L1, and "b" before "a", to show that the output order comes from sorting
    // and not from the calls.
    e.merge("L2", {{Y, {{"b", "2"}, {"a", "1 & <x>"}}}});
    e.merge("L1", {{X, {{"c", "3"}}}});
    e.merge("L2", {{Y, {{"b", "20"}}}});  // replaces one value, keeps the other
    const std::string xml = e.to_xml();
    EXPECT_EQ(xml,
              "<monitor_events><events_type>source</events_type>"
              "<listener id=\"L1\"><source id=\"" + X.to_string() + "\"><property name=\"c\" value=\"3\"/></source></listener>"
              "<listener id=\"L2\"><source id=\"" + Y.to_string() + "\"><property name=\"a\" value=\"1 &amp; &lt;x&gt;\"/>"
              "<property name=\"b\" value=\"20\"/></source></listener></monitor_events>");
    auto back = monitor_events::parse(xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind(), 0u);
    EXPECT_EQ(back->events(), e.events());
    // A message without listeners still carries its root and type, so the kind survives a round
    // trip.
    EXPECT_EQ(monitor_events(1).to_xml(), "<monitor_events><events_type>receiver</events_type></monitor_events>");
}

TEST(MonitorEvents, ReaderCases) {
    const std::string x = X.to_string();
    struct row {
        const char* what;
        std::string text;
        int kind;  // -1: rejected
        size_t listeners;
    };
    // An unknown type rejects the message, while a missing one reads as receiver. "Receivers"
    // passes because case and trailing letters are ignored. In the last two rows the message
    // itself is valid, but a listener with no matching endpoint element, or with no id, leaves no
    // entry behind.
    const row rows[] = {
        {"not xml", "<monitor_events><listener", -1, 0},
        {"other root", "<events/>", -1, 0},
        {"unknown type", "<monitor_events><events_type>sender</events_type></monitor_events>", -1, 0},
        {"type any case, longer", "<monitor_events><events_type>Receivers</events_type></monitor_events>", 1, 0},
        {"no type reads as receiver",
         "<monitor_events><listener id=\"L\"><receiver id=\"" + x + "\"/></listener></monitor_events>", 1, 1},
        {"wrong endpoint element for the kind",
         "<monitor_events><events_type>source</events_type><listener id=\"L\"><receiver id=\"" + x +
             "\"/></listener></monitor_events>",
         0, 0},
        {"listener without id skipped",
         "<monitor_events><events_type>source</events_type><listener><source id=\"" + x +
             "\"/></listener></monitor_events>",
         0, 0},
    };
    for (const auto& r : rows) {
        auto e = monitor_events::parse(r.text);
        if (r.kind < 0) {
            EXPECT_FALSE(e) << r.what;
            // A rejected message is a null pointer, so the checks below must not be reached.
            continue;
        }
        ASSERT_TRUE(e) << r.what;
        EXPECT_EQ(int(e->kind()), r.kind) << r.what;
        EXPECT_EQ(e->events().size(), r.listeners) << r.what;
    }
    // A repeated property keeps its last value; a repeated endpoint element replaces the first.
    auto e = monitor_events::parse("<monitor_events><events_type>source</events_type><listener id=\"L\">"
                                   "<source id=\"" + x + "\"><property name=\"p\" value=\"1\"/><property name=\"p\" value=\"2\"/>"
                                   "<property name=\"q\"/></source><source id=\"" + x +
                                   "\"><property name=\"r\" value=\"3\"/></source></listener></monitor_events>");
    ASSERT_TRUE(e);
    // The second element replaces the whole property map of the first and is not merged into it,
    // so "p" is gone and only r=3 remains.
    EXPECT_EQ(e->events().at("L").at(X), (monitor_events::property_map{{"r", "3"}}));
    e = monitor_events::parse("<monitor_events><events_type>source</events_type><listener id=\"L\">"
                              "<source id=\"" + x + "\"><property name=\"p\" value=\"1\"/><property name=\"p\" value=\"2\"/>"
                              "<property name=\"q\"/></source></listener></monitor_events>");
    // With a single endpoint element the repeated "p" ends at 2, and "q" is dropped because it has
    // no value attribute.
    EXPECT_EQ(e->events().at("L").at(X), (monitor_events::property_map{{"p", "2"}}));
}

TEST(MonitorEvents, OneListenersMessageTakesTheEveryoneEntries) {
    monitor_events e(0);
    e.merge("*", {{X, {{"p", "all"}}}});
    // The same endpoint and property also exist under "*", which sets up the conflict that the
    // next check resolves.
    e.merge("L", {{X, {{"p", "mine"}, {"q", "1"}}}});
    e.merge("M", {{Y, {{"z", "0"}}}});
    // Entries for everyone win over the listener's own: "p" becomes "all" and not "mine", while
    // "q" is kept and M's entries stay out. This writer closes property elements with a separate
    // end tag, unlike to_xml(), so the two outputs cannot be compared as text.
    EXPECT_EQ(e.to_xml_for_listener("L"),
              "<monitor_events><events_type>source</events_type><listener id=\"L\"><source id=\"" + X.to_string() +
                  "\"><property name=\"p\" value=\"all\"></property><property name=\"q\" value=\"1\"></property>"
                  "</source></listener></monitor_events>");
    // A listener without any entries of its own still receives what is stored under "*".
    EXPECT_NE(e.to_xml_for_listener("nobody").find("<listener id=\"nobody\"><source id=\"" + X.to_string() +
                                                   "\"><property name=\"p\" value=\"all\">"),
              std::string::npos);
    monitor_events only_l(0);
    only_l.merge("L", {{X, {{"q", "1"}}}});
    // With neither own nor "*" entries the listener element is left out altogether.
    EXPECT_EQ(only_l.to_xml_for_listener("other"),
              "<monitor_events><events_type>source</events_type></monitor_events>");
}

TEST(ControlRequest, ConnectRequestRoundTrip) {
    control_request r(request_kind_receiver);
    r.id = X;
    r.command = "connect";
    // The ampersand makes the argument text need escaping on writing and restoring on reading.
    r.args.push_back({"source-name", "string", "HOST (Cam & 1)"});
    const std::string xml = r.to_xml();
    EXPECT_EQ(xml, "<control_receiver><receiver_id>" + X.to_string() +
                       "</receiver_id><command name=\"connect\"><arg name=\"source-name\" type=\"string\">"
                       "HOST (Cam &amp; 1)</arg></command></control_receiver>");
    auto back = control_request::parse(xml);
    EXPECT_EQ(back.kind, request_kind_receiver);
    EXPECT_EQ(back.id, X);
    EXPECT_EQ(back.command, "connect");
    EXPECT_EQ(back.args, r.args);
    // An invalid kind has no root element to write, so the result is empty text and not an empty
    // document.
    EXPECT_EQ(control_request(request_kind_invalid).to_xml(), "");
}

TEST(ControlRequest, ReaderCases) {
    const std::string x = X.to_string();
    // Of the five children of the command two become arguments. "other" stands before the first
    // arg and is skipped, "a" is taken, the arg without a name and the one with an empty name are
    // dropped, and "x" counts because an arg came before it.
    auto r = control_request::parse("<control_source><source_id>" + x +
                                    "</source_id><command name=\"c\"><other name=\"skipped\"/><arg name=\"a\">1</arg>"
                                    "<arg type=\"int\">nameless</arg><arg name=\"\">empty</arg><x name=\"b\" type=\"\"/>"
                                    "</command></control_source>");
    EXPECT_EQ(r.kind, request_kind_source);
    EXPECT_EQ(r.id, X);
    ASSERT_EQ(r.args.size(), 2u);
    EXPECT_EQ(r.args[0], (control_request::argument{"a", "string", "1"}));  // no type reads as string
    // A type attribute that is present but empty stays empty; the default "string" applies only
    // when the attribute is missing.
    EXPECT_EQ(r.args[1], (control_request::argument{"b", "", ""}));         // any element after the first arg
    // Both roots: a receiver request, even with the source root first.
    r = control_request::parse("<control_source/><control_receiver><receiver_id>" + x + "</receiver_id></control_receiver>");
    EXPECT_EQ(r.kind, request_kind_receiver);
    EXPECT_EQ(r.id, X);
    // A request without a command element still parses; the command is simply empty.
    EXPECT_TRUE(r.command.empty());
    EXPECT_FALSE(control_request::parse("<control_x/>").is_valid());
    EXPECT_FALSE(control_request::parse("not xml").is_valid());
    // An id that cannot be read becomes the default-constructed id, so callers have to check for
    // that value separately.
    EXPECT_EQ(control_request::parse("<control_receiver><receiver_id>nope</receiver_id></control_receiver>").id, unique_id{});
}

TEST(MonitorRequest, RoundTripAndReaderCases) {
    monitor_request m(request_kind_source);
    m.unsubscribe = true;
    m.listener_id = "L";
    m.id = X;
    m.properties = {"P", "Q"};
    const std::string xml = m.to_xml();
    // The endpoint id comes first, then the listener, then the properties in the order they were
    // given, without sorting.
    EXPECT_EQ(xml, "<monitor_request unsubscribe=\"true\"><source_id>" + X.to_string() +
                       "</source_id><listener_id>L</listener_id><monitor_capabilities><property name=\"P\"/>"
                       "<property name=\"Q\"/></monitor_capabilities></monitor_request>");
    auto back = monitor_request::parse(xml);
    EXPECT_TRUE(back.unsubscribe);
    EXPECT_EQ(back.listener_id, "L");
    EXPECT_EQ(back.id, X);
    EXPECT_EQ(back.properties, m.properties);
    EXPECT_EQ(back.kind, request_kind_source);
    // A default-constructed request has no valid kind and writes nothing.
    EXPECT_EQ(monitor_request().to_xml(), "");

    struct row {
        const char* attr;
        bool unsubscribe;
    };
    // Text that begins with "true" in any case counts as true, so "truest" passes; "yes" and the
    // empty text do not.
    for (auto [attr, want] : {row{"TRUE", true}, row{"truest", true}, row{"yes", false}, row{"", false}}) {
        // The explicit std::string starts the concatenation, because two character pointers cannot
        // be added. The empty receiver_id element is enough to establish the kind.
        auto r = monitor_request::parse(std::string("<monitor_request unsubscribe=\"") + attr + "\"><receiver_id/></monitor_request>");
        EXPECT_EQ(r.unsubscribe, want) << attr;
        EXPECT_EQ(r.kind, request_kind_receiver);
    }
    // When both ids are present the receiver wins, although the source comes first in the text.
    auto both = monitor_request::parse("<monitor_request><source_id>" + Y.to_string() + "</source_id><receiver_id>" +
                                       X.to_string() + "</receiver_id><monitor_capabilities><property name=\"a\"/>"
                                       "<property name=\"a\"/><x name=\"b\"/><property/></monitor_capabilities></monitor_request>");
    EXPECT_EQ(both.kind, request_kind_receiver);
    EXPECT_EQ(both.id, X);
    // Repeated names are kept, and any element with a name counts, whatever its tag. The property
    // without a name is dropped, so four elements give three entries.
    EXPECT_EQ(both.properties, (std::vector<std::string>{"a", "a", "b"}));
    // Without a source or receiver id the whole request is rejected, and the fields that were
    // readable, unsubscribe and the listener, stay at their defaults.
    auto rejected = monitor_request::parse("<monitor_request unsubscribe=\"true\"><listener_id>L</listener_id></monitor_request>");
    EXPECT_FALSE(rejected.is_valid());
    EXPECT_FALSE(rejected.unsubscribe);
    EXPECT_TRUE(rejected.listener_id.empty());
}

}  // namespace
