/*
 * Checks the network helpers: reading addresses, ranges and ports from text, matching addresses
 * against interfaces, choosing interfaces, and drawing random addresses, ports and stream ids.
 * Many inputs are malformed on purpose, with embedded NUL characters, oversized numbers or very
 * long texts, and must end in a refusal or the unspecified address. Random results come from
 * generators with fixed seeds, so a failure can be repeated. One test needs root, as it runs a
 * failing lookup in a network namespace of its own.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <set>
#include <string>
#include <vector>

#include "core/net/address_parse.h"
#include "core/net/interfaces.h"
#include "core/net/random_values.h"
#include "core/system/fnv1a.h"
#include "tests/support/netns.h"

namespace {

// Returns the address in network byte order, the form the parsers under test write.
uint32_t ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// Throws on text that is not an address, so a mistyped expectation stops the test.
asio::ip::address addr(const char* text) { return asio::ip::make_address(text); }

// The default mask makes the interface's subnet the 256 addresses that share its first three
// numbers.
interface_record record(const char* address, const char* mask = "255.255.255.0") {
    interface_record r;
    r.address = addr(address);
    r.netmask = addr(mask);
    return r;
}

}  // namespace

TEST(ParseIpv4Cidr, Cases) {
    // Without a slash the mask covers the single address, and a length above 32 counts as 32, even
    // one too large for an integer. An empty, negative or non-numeric length refuses the whole
    // text.
    struct Case {
        std::string text;
        bool ok;
        const char *address, *mask;
    } cases[] = {
        {"10.0.0.0/8", true, "10.0.0.0", "255.0.0.0"},
        {"10.0.0.1", true, "10.0.0.1", "255.255.255.255"},
        {"10.0.0.0/0", true, "10.0.0.0", "0.0.0.0"},
        {"10.0.0.0/40", true, "10.0.0.0", "255.255.255.255"},
        {"10.0.0.0/31", true, "10.0.0.0", "255.255.255.254"},
        {"10.0.0.0/99999999999999999999999", true, "10.0.0.0", "255.255.255.255"},
        {"10.0.0.0/x", false, "", ""},
        {"10.0.0.0/", false, "", ""},
        {"10.0.0.0/-1", false, "", ""},
        {"10.0.0.0/8/8", false, "", ""},
        {"10.0.0", false, "", ""},
        {"10.0.0.256", false, "", ""},
        {"", false, "", ""},
        {"/8", false, "", ""},
        {"::1/8", false, "", ""},
        {std::string("10.0.0.1\0/8", 11), false, "", ""},  // embedded NUL
        {std::string(10000, '1') + "/8", false, "", ""},
    };
    for (const auto& c : cases) {
        uint32_t a = 1, m = 1;
        // The message is shortened because one of the rows is ten thousand characters long.
        EXPECT_EQ(parse_ipv4_cidr(c.text, a, m), c.ok) << c.text.substr(0, 30);
        if (c.ok) {
            EXPECT_EQ(a, ip(c.address)) << c.text;
            EXPECT_EQ(m, ip(c.mask)) << c.text;
        }
    }
}

TEST(ParseAddressList, DropsEntriesThatDoNotParse) {
    const auto pairs = parse_address_list("10.1.0.0/16,bogus,192.168.5.7");
    // The bad entry in the middle is left out without costing the ones after it. The size is
    // asserted because the lines below index into the list.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first, addr("10.1.0.0"));
    EXPECT_EQ(pairs[0].second, addr("255.255.0.0"));
    EXPECT_EQ(pairs[1].first, addr("192.168.5.7"));
    EXPECT_EQ(pairs[1].second, addr("255.255.255.255"));
    EXPECT_TRUE(parse_address_list("").empty());
    EXPECT_TRUE(parse_address_list(",,,").empty());
}

TEST(ParseHostPort, Cases) {
    // A port is required here and must lie between 1 and 65535. 65537 and 131073 would both become
    // 1 if they were cut to 16 bits before the range check. Unlike make_endpoint, this function
    // looks names up, so localhost gives 127.0.0.1.
    struct Case {
        std::string text;
        bool ok;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"10.1.2.3:5960", true, "10.1.2.3", 5960},
        {"localhost:80", true, "127.0.0.1", 80},
        {"10.1.2.3:65535", true, "10.1.2.3", 65535},
        {"10.1.2.3:65536", false, "", 0},
        {"10.1.2.3:65537", false, "", 0},  // not port 1
        {"10.1.2.3:131073", false, "", 0},
        {"10.1.2.3:0", false, "", 0},
        {"10.1.2.3:", false, "", 0},
        {"10.1.2.3", false, "", 0},
        {"10.1.2.3:8x", false, "", 0},
        {"10.1.2.3:99999999999999999999999999", false, "", 0},
        {":80", false, "", 0},
        {std::string("10.1.2.3\0:80", 12), false, "", 0},
    };
    for (const auto& c : cases) {
        uint32_t a = 0;
        uint16_t port = 0;
        EXPECT_EQ(parse_host_port(c.text, a, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, ip(c.address)) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(ParseEndpoint, Cases) {
    struct Case {
        std::string text;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"", "0.0.0.0", 0},
        {"localhost", "127.0.0.1", 5959},
        {"1.2.3.4:0", "0.0.0.0", 0},
        {"1.2.3.4:99999", "0.0.0.0", 0},
        {"1.2.3.4:99999999999999999999999999", "0.0.0.0", 0},
        {"1.2.3.4:abc", "1.2.3.4", 5959},
        {"1.2.3.4:", "1.2.3.4", 5959},
        {"1.2.3.4:81", "1.2.3.4", 81},
        {"::1", "::1", 5959},              // a bare IPv6 literal has no port
        {"[::1]:82", "::1", 82},           // the form endpoint_to_string writes
        {"fe80::1%1", "fe80::1%1", 5959},
        {std::string("1.2.3.4\0:80", 11), "0.0.0.0", 0},
    };
    for (const auto& c : cases) {
        const auto e = parse_endpoint(c.text, 5959);
        EXPECT_EQ(e.address(), addr(c.address)) << c.text;
        EXPECT_EQ(e.port(), c.port) << c.text;
    }
    // Text without a port takes the default given, here 5960.
    EXPECT_EQ(parse_endpoints("10.0.0.9", 5960).port(), 5960);
}

// A name that does not resolve gives the unspecified endpoint. Inside a
// fresh namespace there is no route anywhere, so the lookup fails at once
// instead of waiting on a resolver.
TEST(ParseEndpoint, FailedLookup) {
    // Without root the namespace cannot be made, and the lookup would depend on the machine's own
    // resolver.
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make a network namespace";
    vyn::test::net_namespace ns("lookup");
    ASSERT_TRUE(ns.ok());
    // Both results start with values that the checks below refuse, so a lambda that did not run or
    // write them would be noticed.
    asio::ip::tcp::endpoint e(addr("1.1.1.1"), 1);
    bool host_port = true;
    ASSERT_TRUE(ns.run([&] {
        e = parse_endpoint("no-such-host.invalid:80", 5959);
        uint32_t a;
        uint16_t p;
        host_port = parse_host_port("no-such-host.invalid:80", a, p);
    }));
    // The port 80 from the text is dropped along with the name; a failed lookup leaves nothing
    // half filled.
    EXPECT_EQ(e.address(), addr("0.0.0.0"));
    EXPECT_EQ(e.port(), 0);
    EXPECT_FALSE(host_port);
}

TEST(MakeEndpoint, NoLookupAndExtraValue) {
    const auto r = make_endpoint("10.0.0.7:5961", 42);
    EXPECT_EQ(r.address, addr("10.0.0.7"));
    EXPECT_EQ(r.port, 5961);
    EXPECT_EQ(r.text, "10.0.0.7:5961");
    // The number is kept as text, beside the endpoint's own text.
    EXPECT_EQ(r.extra_text, "42");
    const auto n = make_endpoint("localhost:80", 0);  // names are not looked up
    // A name leaves the address unspecified, but the port is still read.
    EXPECT_EQ(n.address, addr("0.0.0.0"));
    EXPECT_EQ(n.port, 80);
    // There is no default port here, so a text without one gives 0.
    EXPECT_EQ(make_endpoint("10.0.0.7", 1).port, 0);
    EXPECT_EQ(make_endpoint("[::1]:9", 1).text, "[::1]:9");
    asio::ip::tcp::endpoint out;
    make_endpoint(out, "::1", 7);
    EXPECT_EQ(out.address(), addr("::1"));
    EXPECT_EQ(out.port(), 7);
    // The variable still holds ::1 from the call before, so a failure must overwrite it and not
    // leave it alone.
    make_endpoint(out, "bogus", 7);
    EXPECT_EQ(out.address(), addr("0.0.0.0"));
    // Hostile texts end in the unspecified address, never a crash.
    for (const std::string& h : {std::string("10.0.0.1\0:80", 11), std::string(100000, ':'), std::string("[:80"),
                                 std::string("]:80"), std::string("10.0.0.1:999999999999999999999"),
                                 std::string(70000, '1') + ":1"}) {
        const auto e = make_endpoint(h, 0);
        // Either half may survive, since some of these texts have a readable address and others a
        // readable port. They must not give both.
        EXPECT_TRUE(e.address.is_unspecified() || e.port == 0) << h.substr(0, 20);
        // This overload takes the text as a bare address, so even a readable address followed by a
        // port must fail.
        make_endpoint(out, h, 1);
        EXPECT_TRUE(out.address().is_unspecified()) << h.substr(0, 20);
    }
}

TEST(EndpointToString, Families) {
    // The brackets keep the port apart from the colons of the IPv6 address.
    EXPECT_EQ(endpoint_to_string(addr("::1"), 80), "[::1]:80");
    EXPECT_EQ(endpoint_to_string(addr("10.1.2.3"), 5960), "10.1.2.3:5960");
    EXPECT_EQ(address_record_to_string(asio::ip::tcp::endpoint(addr("10.1.2.3"), 1)), "10.1.2.3:1");
}

TEST(AddressMatching, Lists) {
    const std::vector<interface_record> none;
    // Loopback addresses match even an empty list, for IPv4 across the whole 127 range.
    EXPECT_TRUE(address_record_in_list(addr("127.0.0.5"), none));
    EXPECT_TRUE(address_record_in_list(addr("::1"), none));
    EXPECT_FALSE(address_record_in_list(addr("10.0.0.1"), none));
    EXPECT_TRUE(address_in_list(ip("127.9.9.9"), none));
    EXPECT_TRUE(address_in_list(ip("10.0.0.1"), {record("10.0.0.1")}));
    EXPECT_FALSE(address_in_list(ip("10.0.0.2"), {record("10.0.0.1")}));

    // A record with the unspecified address stands for every interface, so it matches although the
    // first record does not.
    EXPECT_TRUE(interface_address_in_list(addr("10.9.9.9"), {record("10.0.0.1"), record("0.0.0.0")}));
    // The IPv6 form of the unspecified address matches IPv4 addresses as well.
    EXPECT_TRUE(interface_address_in_list(addr("10.9.9.9"), {record("::")}));
    EXPECT_FALSE(interface_address_in_list(addr("10.9.9.9"), {record("10.0.0.1")}));
    // Loopback gets no special treatment in this function, unlike in the two above.
    EXPECT_FALSE(interface_address_in_list(addr("127.0.0.1"), none));

    // IPv6: bytes and scope both count.
    auto scoped = record("::1");
    // The address is replaced and the record's IPv4 mask stays; this comparison does not depend on
    // the mask.
    scoped.address = addr("fe80::1%2");
    EXPECT_TRUE(address_record_in_list(addr("fe80::1%2"), {scoped}));
    EXPECT_FALSE(address_record_in_list(addr("fe80::1%3"), {scoped}));
}

TEST(AddressMatching, Subnets) {
    const std::vector<interface_record> records = {record("10.1.2.3"), record("192.168.1.9"), record("10.2.0.1")};
    const auto picked = interfaces_in_subnets(records, parse_address_list("10.1.0.0/16,10.2.0.1"));
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].address, addr("10.1.2.3"));
    EXPECT_EQ(picked[1].address, addr("10.2.0.1"));
    EXPECT_EQ(interfaces_for_addresses(records, parse_address_list("192.168.1.9")).size(), 1u);
    EXPECT_TRUE(address_in_interface_subnet(record("10.1.2.3"), addr("10.1.2.200")));
    EXPECT_FALSE(address_in_interface_subnet(record("10.1.2.3"), addr("10.1.3.1")));
    // IPv6 on either side matches nothing instead of throwing.
    EXPECT_FALSE(address_in_interface_subnet(record("10.1.2.3"), addr("::ffff:10.1.2.3")));
    EXPECT_TRUE(interfaces_in_subnets({record("::1", "::")}, parse_address_list("0.0.0.0/0")).empty());
    EXPECT_TRUE(interfaces_in_subnets(records, {{addr("::"), addr("::")}}).empty());
}

TEST(SelectInterfaces, Steps) {
    // Both speeds are passed separately so that a row can be lopsided; kind 2 is one that the
    // selection keeps.
    auto r = [](const char* a, uint64_t send, uint64_t receive, int kind = 2) {
        interface_record x = record(a);
        x.send_speed = send;
        x.receive_speed = receive;
        x.kind = kind;
        return x;
    };
    // Lopsided speeds go first, then kind 1, then the much slower ones.
    const auto list = select_interfaces({r("10.0.0.1", 100, 1000), r("10.0.0.2", 1000000000, 1000000000),
                                         r("10.0.0.3", 10000000, 10000000), r("10.0.0.4", 1250000000, 1250000000, 1),
                                         r("10.0.0.5", 100000000, 100000000)});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].address, addr("10.0.0.2"));
    EXPECT_EQ(list[1].address, addr("10.0.0.5"));
    // A step that would leave nothing is skipped.
    const auto kept = select_interfaces({r("10.0.0.1", 1, 100, 1)});
    // This one is both lopsided and of kind 1, so two steps in a row would have emptied the list.
    ASSERT_EQ(kept.size(), 1u);
    // The fastest counts as 10 Gbit/s at most.
    const auto capped = select_interfaces({r("10.0.0.1", 100000000000, 100000000000), r("10.0.0.2", 1000000000, 1000000000)});
    EXPECT_EQ(capped.size(), 2u);
    EXPECT_TRUE(select_interfaces({}).empty());
}

TEST(SharedInterfaces, HardwareAddressAndName) {
    auto r = [](const char* a, std::vector<uint8_t> mac, const char* name) {
        interface_record x = record(a);
        x.hardware_address = std::move(mac);
        x.name = name;
        return x;
    };
    const std::vector<uint8_t> m1{2, 0, 0, 0, 0, 1}, m2{2, 0, 0, 0, 0, 2};
    EXPECT_FALSE(interfaces_share_hardware_address({r("10.0.0.1", m1, "a"), r("10.0.0.2", m2, "b")}));
    // The equal addresses are first and third, so comparing neighbours would not be enough.
    EXPECT_TRUE(interfaces_share_hardware_address({r("10.0.0.1", m1, "a"), r("10.0.0.2", m2, "b"), r("10.0.0.3", m1, "c")}));
    // Two interfaces without a hardware address count as sharing one.
    EXPECT_TRUE(interfaces_share_hardware_address({r("10.0.0.1", {}, "a"), r("10.0.0.2", {}, "b")}));
    // The default record is the exception: it does not count as sharing with an interface that has
    // no hardware address.
    EXPECT_FALSE(interfaces_share_hardware_address({interface_record_default(), r("10.0.0.2", {}, "b")}));
    EXPECT_FALSE(interfaces_share_hardware_address({r("10.0.0.1", m1, "a")}));

    EXPECT_TRUE(interfaces_share_a_name({r("10.0.0.1", m1, "eth0"), r("10.0.0.2", m1, "eth0")}));
    EXPECT_FALSE(interfaces_share_a_name({r("10.0.0.1", m1, "eth0"), r("10.0.0.2", m1, "eth1")}));
    // Several loopback addresses under one name are normal and do not count.
    EXPECT_FALSE(interfaces_share_a_name({r("127.0.0.1", {}, "lo"), r("127.0.0.2", {}, "lo")}));
}

TEST(RandomMulticast, DistinctSortedInRange) {
    std::minstd_rand g(7);
    const auto v = random_multicast_addresses(g, 3, asio::ip::make_address_v4("239.255.0.0"),
                                              asio::ip::make_address_v4("255.255.0.0"));
    ASSERT_EQ(v.size(), 3u);
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].to_uint() & 0xffff0000u, 0xefff0000u);
        if (i) {
            // Strictly less covers both claims at once: sorted, and without duplicates.
            EXPECT_LT(v[i - 1].to_uint(), v[i].to_uint());
        }
    }
}

// Ranges from configuration may hold fewer addresses than asked for; every
// one of them must end, with the whole range.
TEST(RandomMulticast, EndsForEveryRange) {
    struct Case {
        const char *prefix, *mask;
        size_t expected;
    } cases[] = {
        {"239.1.1.1", "255.255.255.255", 1},
        {"239.1.1.0", "255.255.255.254", 2},
        {"239.1.1.0", "255.255.255.252", 3},
        {"239.1.1.1", "255.255.255.254", 1},   // the prefix already holds the host bit
        {"239.1.1.3", "255.255.255.252", 1},
        {"239.1.1.2", "255.255.255.252", 2},
        {"255.255.255.255", "0.0.0.0", 1},     // every draw is the same address
        {"239.255.0.0", "255.255.0.0", 3},
        {"239.0.0.0", "255.0.255.0", 3},       // not contiguous
    };
    // One generator serves the whole table, so a row's draws depend on the rows before it; the
    // expected sizes do not.
    std::minstd_rand g(1);
    for (const auto& c : cases) {
        const auto p = asio::ip::make_address_v4(c.prefix);
        const auto v = random_multicast_addresses(g, 3, p, asio::ip::make_address_v4(c.mask));
        ASSERT_EQ(v.size(), c.expected) << c.prefix << "/" << c.mask;
        std::set<uint32_t> distinct;
        for (const auto& a : v) {
            distinct.insert(a.to_uint());
            EXPECT_EQ(a.to_uint() & p.to_uint(), p.to_uint());  // prefix bits always set
        }
        // The set drops duplicates, so equal sizes mean that the addresses are distinct.
        EXPECT_EQ(distinct.size(), v.size());
    }
    // Asking for as many as the range holds must give the whole range, in order, however the draws
    // fall.
    const auto all = random_multicast_addresses(g, 4, asio::ip::make_address_v4("239.1.1.0"),
                                                asio::ip::make_address_v4("255.255.255.252"));
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.front().to_string(), "239.1.1.0");
    EXPECT_EQ(all.back().to_string(), "239.1.1.3");
}

TEST(RandomPorts, DistinctSortedInRange) {
    std::minstd_rand g(3);
    const auto v = random_ports(g, 3);
    ASSERT_EQ(v.size(), 3u);
    for (size_t i = 0; i < v.size(); ++i) {
        // Ports start at 1025, above the range reserved for system services.
        EXPECT_GE(v[i], 1025);
        if (i) {
            EXPECT_LT(v[i - 1], v[i]);
        }
    }
    // 1025 to 65535 are 65535 - 1025 + 1 = 64511 ports. A larger request gets all of them and must
    // not go on drawing.
    EXPECT_EQ(random_ports(g, 100000).size(), 64511u);
    // This overload takes no generator from the caller.
    EXPECT_EQ(random_ports(5).size(), 5u);
}

TEST(MakeStreamId, ByteLayout) {
    // Two generators with the same seed give the same numbers, so the copy foretells the draw that
    // make_stream_id takes from the first.
    std::minstd_rand g(11), copy(11);
    // The distribution and its range must match those of the function under test, or the foretold
    // value would differ.
    const uint32_t draw = std::uniform_int_distribution<uint32_t>(0, 0xffffffffu)(copy);
    const uint8_t extra[3] = {0xaa, 0xbb, 0xcc};
    const uint32_t id = make_stream_id(g, "M", "src", 0x0102, 0x03040506, extra, 3);
    // u16 LE, u32 LE, draw LE, texts, extra, padding to 4.
    std::vector<uint8_t> bytes = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03,
                                  uint8_t(draw), uint8_t(draw >> 8), uint8_t(draw >> 16), uint8_t(draw >> 24),
                                  'M', 's', 'r', 'c', 0xaa, 0xbb, 0xcc, 0, 0, 0};
    // 10 bytes of numbers, 4 of text and 3 extra make 17, padded with zeros to 20. The padding is
    // hashed too, and the start value is the usual one for 32-bit FNV-1a.
    EXPECT_EQ(id, fnv1a32(bytes.data(), static_cast<int64_t>(bytes.size()), 0x811C9DC5u));

    // Two empty texts: 10 bytes padded to exactly 12.
    std::minstd_rand h(5), hc(5);
    const uint32_t d2 = std::uniform_int_distribution<uint32_t>(0, 0xffffffffu)(hc);
    std::vector<uint8_t> twelve = {1, 0, 2, 0, 0, 0, uint8_t(d2), uint8_t(d2 >> 8), uint8_t(d2 >> 16), uint8_t(d2 >> 24), 0, 0};
    // The numbers 1 and 2 go in low byte first, as the array above spells out.
    EXPECT_EQ(make_stream_id(h, "", "", 1, 2), fnv1a32(twelve.data(), 12, 0x811C9DC5u));
    // Extra bytes count only with both pointer and length.
    std::minstd_rand k(5);
    // A fresh generator with seed 5 repeats the same draw, so the twelve bytes from above apply
    // again. With the length 0 the extra pointer must change nothing.
    EXPECT_EQ(make_stream_id(k, "", "", 1, 2, extra, 0), fnv1a32(twelve.data(), 12, 0x811C9DC5u));
}
