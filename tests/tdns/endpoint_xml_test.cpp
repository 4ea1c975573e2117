/*
 * Checks the unique ids of endpoints and the XML that carries their details. Ids are generated,
 * parsed and picked out of messages; endpoint details go through to_xml() and come back through
 * from_xml() or read_endpoint_xml(). Parsing an id reports failure by returning a default
 * unique_id, while from_xml() returns null and list_from_xml() returns false. The edge cases pin
 * down which faults cost a whole endpoint and which cost just the one value.
 */
#include "tdns/endpoints/endpoint_details.h"

#include <gtest/gtest.h>

#include <set>

using namespace vyn::tdns;

namespace {

TEST(UniqueId, GeneratedIdsAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        auto id = unique_id::generate();
        ASSERT_TRUE(id.is_v4());
        auto t = id.to_string();
        // In the 8-4-4-4-12 text, index 14 is the first digit of the third group, the version.
        // Index 19 is the first digit of the fourth group, whose top two bits must be 10, which
        // leaves 8, 9, a or b.
        EXPECT_EQ(t[14], '4');
        EXPECT_NE(std::string("89ab").find(t[19]), std::string::npos);
        seen.insert(t);
    }
    // The set drops repeats, so a full 2000 entries means no two ids were equal.
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(UniqueId, ParseAcceptsOnlyTheVersion4Pattern) {
    const std::string good = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
    EXPECT_EQ(unique_id::parse(good).to_string(), good);
    // Upper case is accepted but comes back in lower case, so compare parsed ids rather than the
    // texts they came from.
    EXPECT_EQ(unique_id::parse("0F1E2D3C-4B5A-4968-B776-A5B4C3D2E1F0").to_string(),
              "0f1e2d3c-4b5a-4968-b776-a5b4c3d2e1f0");
    // In order: all zeros, version 3, variant c, no dashes, braces, a leading space, a last digit
    // that is not hex, and nothing at all. Parsing does not trim or repair; each gives the default
    // id.
    for (const char* bad : {"00000000-0000-0000-0000-000000000000", "0f1e2d3c-4b5a-3968-8776-a5b4c3d2e1f0",
                            "0f1e2d3c-4b5a-4968-c776-a5b4c3d2e1f0", "0f1e2d3c4b5a49688776a5b4c3d2e1f0",
                            "{0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0}", " 0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0",
                            "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1fg", ""})
        EXPECT_EQ(unique_id::parse(bad), unique_id{}) << bad;
    unique_id a, b;
    // 0x01 sorts before 0xFF only if bytes compare as unsigned; as signed values 0xFF would be -1
    // and come first.
    a.bytes[0] = 0x01;
    b.bytes[0] = 0xFF;
    EXPECT_TRUE(a < b);
}

TEST(UniqueId, IdsAndListenerIdsFromMessages) {
    auto id = unique_id::generate();
    std::string list = "<remove_sources><source_id>" + id.to_string() + "</source_id><source_id>nope</source_id>"
                       "<x><source_id>" + id.to_string() + "</source_id></x></remove_sources>";
    // The third id sits one level deeper, inside x, so the search has to descend. The unreadable
    // "nope" keeps its place as a default id instead of shifting the later ones forward.
    auto ids = ids_from_xml("source_id", list.c_str());
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], id);
    EXPECT_EQ(ids[1], unique_id{});
    EXPECT_EQ(id_from_xml("source_id", list.c_str()), id);
    EXPECT_EQ(id_from_xml("source_id", "not xml <<"), unique_id{});

    auto lid = make_listener_id();
    EXPECT_TRUE(is_listener_id(lid));
    // A listener id is exactly 63 characters; one more or one fewer reads as an empty string.
    for (size_t len : {62u, 63u, 64u}) {
        std::string text = "<compatible/><listener_id>" + std::string(len, 'a') + "</listener_id>";
        EXPECT_EQ(listener_id_from_xml("listener_id", text.c_str()).size(), len == 63 ? 63u : 0u) << len;
    }
}

TEST(EndpointXml, ReceiverRoundTripAndLayout) {
    receiver_details r;
    r.set_id(unique_id::generate());
    r.set_name("Cam & <1>");
    // A set of bits: 7 is 1 + 2 + 4 and is written as three names joined by bars. ReaderEdgeCases
    // shows that audio alone is 1.
    r.set_type(7);
    r.set_input_name("in");
    r.set_address(asio::ip::make_address("10.1.2.3"));
    r.set_port(5961);
    // The repeated group is deliberate: it has to survive the round trip rather than be merged
    // away.
    r.groups() = {"public", "public"};
    command_t c("connect");
    c.args.push_back({"string", "source"});
    r.control_capabilities().push_back(c);
    r.monitor_capabilities().push_back({"video-codec", "string", true});
    auto xml = r.to_xml();
    // rfind() from position 0 equal to 0 means "starts with", so this fixes the order of the
    // leading elements as well as the escaping of the name.
    EXPECT_EQ(xml.rfind("<receiver><receiver_id>" + r.id().to_string() + "</receiver_id><name>Cam &amp; &lt;1&gt;</name>"
                        "<type>audio|video|metadata</type><input_name>in</input_name><metadata/>", 0), 0u)
        << xml;
    // With false the endpoint is the root element itself; with true, as for nested below, it is
    // looked for inside a wrapper element.
    auto back = receiver_details::from_xml(xml, false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id(), r.id());
    EXPECT_EQ(back->name(), r.name());
    EXPECT_EQ(back->type(), 7u);
    EXPECT_EQ(back->address(), r.address());
    EXPECT_EQ(back->port(), 5961);
    EXPECT_EQ(back->groups_const(), r.groups_const());
    ASSERT_EQ(back->control_capabilities_const().size(), 1u);
    EXPECT_EQ(back->control_capabilities_const()[0].args[0].name, "source");
    ASSERT_EQ(back->monitor_capabilities_const().size(), 1u);
    EXPECT_TRUE(back->monitor_capabilities_const()[0].autosub);

    source_details s;
    s.set_name("only");
    // Unset ids and groups are left out, but metadata, address and port are written even at their
    // defaults.
    EXPECT_EQ(s.to_xml(), "<source><name>only</name><metadata/><address>0.0.0.0</address><port>0</port></source>");
    EXPECT_EQ(s.kind(), 2);
}

TEST(EndpointXml, ReaderEdgeCases) {
    struct port_case {
        const char* text;
        uint16_t want;
    };
    // Outside 0..65535 or no number: the port stays as it was (7).
    for (const port_case& p : {port_case{"5961", 5961}, port_case{"abc", 7}, port_case{"-1", 7},
                               port_case{"70000", 7}, port_case{"99999999999", 7}, port_case{"65535", 65535}}) {
        source_details s;
        s.set_port(7);
        // rapidxml parses in place and its nodes point into this buffer, so the string must be
        // writable and must outlive the use of doc.
        std::string xml = std::string("<source><name>a</name><port>") + p.text + "</port></source>";
        rapidxml::xml_document<char> doc;
        doc.parse<0>(xml.data());
        read_endpoint_xml(doc.first_node(), s);
        EXPECT_EQ(s.port(), p.want) << p.text;
    }
    auto r = receiver_details::from_xml(
        "<receiver><name>r</name><type>audio|Video|bogus</type><capabilities><control_capabilities>"
        "<command><arg type=\"string\" name=\"x\"/></command>"
        "<command name=\"two\"><arg name=\"a\"/><arg type=\"int\" name=\"b\"/></command>"
        "<command name=\"empty\"><arg type=\"int\" name=\"\"/></command></control_capabilities>"
        "<monitor_capabilities><property name=\"p\" type=\"bool\" autosub=\"TRUE\"/>"
        "<property name=\"q\" autosub=\"true\"/><property name=\"s\" type=\"int\" autosub=\"1\"/>"
        "</monitor_capabilities></capabilities></receiver>",
        false);
    ASSERT_TRUE(r);
    // "Video" does not match because of its capital and "bogus" is unknown; both are ignored
    // without losing the receiver, and audio alone leaves 1.
    EXPECT_EQ(r->type(), 1u);
    ASSERT_EQ(r->control_capabilities_const().size(), 1u);  // nameless and argument-less commands skipped
    EXPECT_EQ(r->control_capabilities_const()[0].name, "two");
    // The first argument of "two" has no type and is dropped, which leaves "b".
    EXPECT_EQ(r->control_capabilities_const()[0].args.size(), 1u);
    // "q" has no type and is skipped. For autosub, "TRUE" counts in capitals too, but "1" does
    // not.
    ASSERT_EQ(r->monitor_capabilities_const().size(), 2u);
    EXPECT_TRUE(r->monitor_capabilities_const()[0].autosub);
    EXPECT_FALSE(r->monitor_capabilities_const()[1].autosub);

    // An address must be numeric. Unlike a bad port, a host name here loses the whole endpoint.
    EXPECT_EQ(source_details::from_xml("<source><name>a</name><address>host.example</address></source>", false),
              nullptr);
    EXPECT_EQ(source_details::from_xml("<<<", false), nullptr);
    auto nested = source_details::from_xml("<add_source><source><name>n</name></source></add_source>", true);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->name(), "n");
    // A wrapper without a source still gives an object, so callers have to test is_valid() as well
    // as null.
    auto none = source_details::from_xml("<add_source><x/></add_source>", true);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->is_valid());

    std::vector<std::shared_ptr<source_details>> list;
    EXPECT_TRUE(source_details::list_from_xml(
        "<sources><source><name>a</name></source><source/><sources><name>x</name></sources>"
        "<Source><name>y</name></Source><source><name>b</name></source></sources>",
        list));
    // The empty source, the inner sources element and the capitalised Source are passed over,
    // which leaves "a" and "b".
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->name(), "b");
    EXPECT_FALSE(source_details::list_from_xml("garbage", list));
    // A text that fails to parse leaves the caller's list as it was.
    EXPECT_EQ(list.size(), 2u);
    std::string deep = std::string(1000, '<') ;
    EXPECT_FALSE(source_details::list_from_xml(deep, list));
    std::string nest;
    // 5000 elements opened and not closed. rapidxml descends into children by recursion, so such a
    // text has to end in false and not in an exhausted stack.
    for (int i = 0; i < 5000; ++i) nest += "<a>";
    EXPECT_FALSE(source_details::list_from_xml(nest, list));
}

}  // namespace
