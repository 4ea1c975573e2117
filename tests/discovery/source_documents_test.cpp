// Records, registration names and TXT records, and the services documents
// the source-list service writes and its clients read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <vector>

#include "discovery/discovery_client.h"
#include "discovery/discovery_server.h"
#include "discovery/service_registration.h"
#include "discovery/source_record.h"
#include "platform/dnssd/dnssd.h"

using namespace vyn::reference::mdns;

namespace {

// Leaves the type, the groups and both routing flags at the record's own defaults. The expected
// documents below count on those flags being off and the group list empty unless a test sets them.
source_record rec(const std::string& name, uint32_t ip, uint16_t port) {
    source_record r;
    r.name = name;
    r.ip = ip;
    r.port = port;
    return r;
}

// Prints the stored 32-bit address as an unsigned decimal, not dotted, so the expected lists show
// the very numbers the order is decided on.
std::vector<std::string> names(const std::vector<source_record>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.name + "@" + std::to_string(r.ip) + ":" + std::to_string(r.port));
    return out;
}

}  // namespace

TEST(SourceRecord, EqualityLeavesOutTheDescriptiveTexts) {
    source_record a = rec("cam", 1, 2), b = a;
    b.url = "x", b.address = "y", b.full_name = "z", b.metadata = "m";
    EXPECT_EQ(a, b);
    for (auto change : std::vector<std::function<void(source_record&)>>{
             [](source_record& r) { r.type = "t"; }, [](source_record& r) { r.ip = 9; },
             [](source_record& r) { r.port = 9; }, [](source_record& r) { r.groups = {"a"}; },
             [](source_record& r) { r.routing = true; }, [](source_record& r) { r.routing_server = true; }}) {
        // Each change is made on a fresh copy, so an inequality can come from that one field
        // alone. Changes piled up on one record would hide a field that the comparison ignores.
        source_record c = a;
        change(c);
        EXPECT_NE(a, c);
    }
    source_record g1 = a, g2 = a;
    g1.groups = {"a", "b"}, g2.groups = {"b", "a"};
    EXPECT_NE(g1, g2);  // order counts
}

TEST(SourceRecord, OrderIsNaturalByNameThenAddressThenPort) {
    // Byte order would put "Cam 10" first, by its capital and by 1 coming before 2. Natural order
    // ignores case and reads the digits as numbers, so 2 comes before 10. The three "b" records
    // need an unsigned comparison of addresses: taken as signed, 0xFFFFFFFF would be -1 and come
    // before 0.
    std::vector<source_record> list = {rec("Cam 10", 1, 1), rec("cam 2", 5, 1), rec("cam 2", 1, 9), rec("cam 2", 1, 3),
                                       rec("b", 0xFFFFFFFF, 1), rec("b", 0x7FFFFFFF, 1), rec("b", 0, 1)};
    sort_records(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"b@0:1", "b@2147483647:1", "b@4294967295:1", "cam 2@1:3",
                                                     "cam 2@1:9", "cam 2@5:1", "Cam 10@1:1"}));
}

TEST(ServiceRegistration, LongNamesAreHashedAndTravelInTheTxtRecord) {
    // A DNS label holds at most 63 bytes, so 63 is the longest name kept as it is and 64 the
    // shortest one hashed. The third name differs from the second in its last character only, so a
    // hash that stopped at 63 characters would give both the same result.
    const std::string name63(63, 'a'), name64(64, 'a'), other64 = std::string(63, 'a') + "b";
    EXPECT_EQ(service_registration::instance_for(name63), name63);
    const std::string hashed = service_registration::instance_for(name64);
    // Four characters of prefix and sixteen hex digits for the 64-bit hash.
    ASSERT_EQ(hashed.size(), 20u);
    EXPECT_EQ(hashed.substr(0, 4), "VYN_");
    EXPECT_EQ(hashed.find_first_not_of("0123456789ABCDEF", 4), std::string::npos);
    EXPECT_EQ(hashed, service_registration::instance_for(name64));
    EXPECT_NE(hashed, service_registration::instance_for(other64));
    // FNV-1a 64 of "a" * 64, worked out by hand from the basis and the prime.
    uint64_t h = 0xcbf29ce484222325ull;
    // The order is xor first, then multiply, with the product wrapping at 64 bits. The cast keeps
    // a char above 127 from being sign-extended into the upper bits.
    for (char c : name64) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    char expected[24];
    // The zero padding matters: a hash with leading zero digits would otherwise give a shorter
    // name. The 20 characters and the ending zero fit the 24 bytes.
    std::snprintf(expected, sizeof expected, "VYN_%016llX", static_cast<unsigned long long>(h));
    EXPECT_EQ(hashed, expected);
}

TEST(ServiceRegistration, TxtKeysComeInOrderWithDefaultsAndLimits) {
    struct row {
        std::string name;
        uint16_t discovery;
        std::string groups;
        bool routing;
        std::string expected;
    };
    // With "n=" before it the first name makes an item of 66 bytes, 0x42. The second makes 256,
    // one more than a single length byte can tell.
    const std::string long_name(64, 'n'), too_long(254, 'n');
    // Each item starts with its length in one byte: "groups=studio,news" is 18 characters, so
    // 0x12. Some literals are split after the length because a following d or f would be read as
    // one more hex digit of the escape. A discovery port of 0 writes no item, and empty groups
    // become "public".
    const std::vector<row> rows = {
        {"cam", 5960, "studio,news", true, std::string("\x12groups=studio,news\x0e" "discovery=5960\x07routing")},
        {"cam", 0, "", false, std::string("\x0dgroups=public")},
        {long_name, 0, "a", false, std::string("\x42n=") + long_name + "\x08groups=a"},
        // An "n" item of 256 bytes cannot be written: left out.
        {too_long, 0, "a", false, std::string("\x08groups=a")},
    };
    for (const auto& r : rows)
        EXPECT_EQ(service_registration::txt_for(r.name, r.discovery, r.groups, r.routing, nullptr), r.expected)
            << r.name.size() << " " << r.groups;
    // A pair without a key is dropped, and one without a value is written as the bare key with no
    // equals sign, so "flag" takes 4 bytes.
    const service_registration::extra_pairs extra = {{"k", "v"}, {"", "skipped"}, {"flag", ""}};
    EXPECT_EQ(service_registration::txt_for("x", 0, "g", false, &extra),
              std::string("\x08groups=g\x03k=v\x04" "flag"));
}

TEST(SourceListDocument, WrittenWithGroupsFlagsAndOwnPortsOnce) {
    source_record own = rec("mine & yours", 0, 5961);
    own.groups = {"public", "<b>"};
    own.routing = true;
    source_record plain = rec("plain", 0, 5962);
    // Shares only its port, 5961, with the first own source. That alone keeps it out of the
    // document, although its name and address differ.
    source_record seen_own = rec("other name, same port", 7, 5961);
    source_record seen = rec("local", 7, 6000);
    seen.groups = {"g"};
    seen.routing_server = true;
    EXPECT_EQ(discovery_server::build_document({own, plain}, {seen_own, seen}),
              "<vyn><services><service name=\"mine &amp; yours\" port=\"5961\" routing=\"true\"><groups>"
              "<group>public</group><group>&lt;b&gt;</group></groups></service><service name=\"plain\" "
              "port=\"5962\"/><service name=\"local\" port=\"6000\" routing_server=\"true\"><groups><group>g"
              "</group></groups></service></services></vyn>");
    // With no sources there is still a whole document, so a client can tell an empty list from no
    // answer.
    EXPECT_EQ(discovery_server::build_document({}, {}), "<vyn><services/></vyn>");
}

TEST(SourceListDocument, WhatAClientReadsFromEachForm) {
    // Records hold the address in network byte order, so the bytes in memory are 10, 0, 1, 2 on
    // any host.
    const uint32_t ip = htonl(0x0A000102);  // 10.0.1.2
    struct row {
        const char* what;
        const char* text;
        bool filter;
        std::vector<std::string> expected;  // name@address groups flags; empty vector: empty list
        bool parses = true;
    };
    // A flag counts as set for "tr" and even for an empty value, but not for "false". An empty
    // group is dropped, and the list comes out sorted whatever the order in the text. The filter
    // matches "PUBLIC" to "public" but keeps the spelling sent, and it drops a service that names
    // no group. A foreign root gives an empty list, while broken XML gives no list at all.
    const std::vector<row> rows = {
        {"written form", "<vyn><services><service name=\"b\" port=\"2\"/><service name=\"a\" port=\"1\" routing=\"tr\">"
                         "<groups><group>x</group><group></group><group>y</group></groups></service></services></vyn>",
         false, {"a@10.0.1.2:1 x,y r", "b@10.0.1.2:2  "}},
        {"older root, addresses ignored", "<vyn_service_list><service name=\"c\" port=\"3\" routing_server=\"\"/>"
                                          "</vyn_service_list>",
         false, {"c@10.0.1.2:3  s"}},
        {"addresses element", "<vyn><addresses><address>1.2.3.4</address></addresses><services><service name=\"d\" "
                              "port=\"4\" routing=\"false\"/></services></vyn>",
         false, {"d@10.0.1.2:4  "}},
        {"bad ports and names skipped", "<vyn><services><service name=\"p0\" port=\"0\"/><service name=\"big\" "
                                        "port=\"70000\"/><service name=\"neg\" port=\"-1\"/><service name=\"txt\" "
                                        "port=\"12a\"/><service port=\"9\"/><service name=\"\" port=\"9\"/>"
                                        "<service name=\"ok\" port=\"65535\"/></services></vyn>",
         false, {"ok@10.0.1.2:65535  "}},
        {"group filter", "<vyn><services><service name=\"in\" port=\"1\"><groups><group>PUBLIC</group></groups>"
                         "</service><service name=\"out\" port=\"2\"><groups><group>other</group></groups></service>"
                         "<service name=\"none\" port=\"3\"/></services></vyn>",
         true, {"in@10.0.1.2:1 PUBLIC "}},
        {"other root", "<other><services><service name=\"x\" port=\"1\"/></services></other>", false, {}},
        {"not xml", "<vyn><services>", false, {}, false},
    };
    for (const auto& r : rows) {
        // The wanted group is passed for every row, so the rows without the filter also show that
        // it is then ignored: groups x and y pass.
        auto list = discovery_client::parse_services(r.text, ip, r.filter, {"public"});
        ASSERT_EQ(list.has_value(), r.parses) << r.what;
        if (!list) continue;
        std::vector<std::string> got;
        for (const auto& s : *list) {
            std::string groups;
            for (const auto& g : s.groups) groups += (groups.empty() ? "" : ",") + g;
            got.push_back(s.name + "@" + s.address + " " + groups + " " + (s.routing ? "r" : "") +
                          (s.routing_server ? "s" : ""));
            EXPECT_EQ(s.url, s.address);
            EXPECT_EQ(s.full_name, s.name + "._vyn._tcp");
            EXPECT_EQ(s.ip, ip);
        }
        EXPECT_EQ(got, r.expected) << r.what;
    }
}
