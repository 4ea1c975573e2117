/*
 * Parses URLs and checks the decoded components, the error messages and the static helpers for
 * paths, addresses and encoding. A parser starts with just its text; parse fills in the
 * components, or fails by returning false and storing a message, without throwing. Getters such as
 * host do not start a parse, so they read as empty until then. The static helpers need no object
 * and are tested on their own.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/url/url_parser.h"

using Processing::VYN::Plugins::Lib::URL::parser;
using Q = parser::query_list;

// The number after the host gives its kind: 255 for none, 0 for a name, 4, 6, or the version of a
// future address, so vA gives 10. Scheme and host become lower case, and escapes are decoded after
// splitting, so %3A in the user info does not act as a separator. A default port is reported as
// written. A query ending in & has one more empty pair, while a lone ? has none.
TEST(UrlParse, Components) {
    struct Case {
        const char* text;
        const char *scheme, *user, *host;
        int ipv;
        const char *port, *path;
        Q query;
        const char* fragment;
    } cases[] = {
        {"http://Admin@Cam-One:8080/a/../b?x=1+2&y=%41#top", "http", "Admin", "cam-one", 0, "8080", "/b",
         {{"x", "1 2"}, {"y", "A"}}, "top"},
        {"HTTP://[2001:DB8::0:1]:80", "http", "", "2001:db8::1", 6, "80", "", {}, ""},
        {"//10.0.0.1/x", "", "", "10.0.0.1", 4, "", "/x", {}, ""},
        {"//999.999.999.999", "", "", "999.999.999.999", 4, "", "", {}, ""},  // digits and dots only
        {"//1.2.3/", "", "", "1.2.3", 0, "", "/", {}, ""},                      // too short for IPv4
        {"example", "", "", "", 255, "", "example", {}, ""},                    // a relative path
        {"mailto:user.name", "mailto", "", "", 255, "", "user.name", {}, ""},
        {"host:80", "host", "", "", 255, "", "80", {}, ""},
        {"vyn:", "vyn", "", "", 255, "", "", {}, ""},
        {"http://h:0", "http", "", "h", 0, "0", "", {}, ""},
        {"http://[vA.abc]/", "http", "", "abc", 10, "", "/", {}, ""},
        {"http://h/?a=1&", "http", "", "h", 0, "", "/", {{"a", "1"}, {"", ""}}, ""},
        {"http://h/?&", "http", "", "h", 0, "", "/", {{"", ""}, {"", ""}}, ""},
        {"http://h/?", "http", "", "h", 0, "", "/", {}, ""},
        {"http://h/?k=a=b;c", "http", "", "h", 0, "", "/", {{"k", "a=b"}, {"c", ""}}, ""},
        {"http://u%3Ax@h/%7Efile#f%20g", "http", "u:x", "h", 0, "", "/~file", {}, "f g"},
        {"file:///x/./y", "file", "", "", 0, "", "/x/y", {}, ""},
        {"http://[::ffff:1.2.3.4]", "http", "", "::ffff:1.2.3.4", 6, "", "", {}, ""},
    };
    for (const auto& c : cases) {
        parser p(c.text);
        // An assertion, since comparing the components of a failed parse would only add noise.
        ASSERT_TRUE(p.parse()) << c.text << ": " << p.error();
        EXPECT_EQ(p.scheme(), c.scheme) << c.text;
        EXPECT_EQ(p.user_info(), c.user) << c.text;
        EXPECT_EQ(p.host(), c.host) << c.text;
        EXPECT_EQ(p.ip_version(), c.ipv) << c.text;
        EXPECT_EQ(p.port(), c.port) << c.text;
        EXPECT_EQ(p.path(), c.path) << c.text;
        EXPECT_EQ(p.query(), c.query) << c.text;
        EXPECT_EQ(p.fragment(), c.fragment) << c.text;
        EXPECT_TRUE(p.error().empty());
    }
}

// Messages name the part that failed and quote the whole text, except for broken percent escapes.
// Some rows are close to valid: %41 is a proper escape but not allowed in a host, 65536 is one
// above the highest port, and 080 has a leading zero. An empty port after the colon is refused as
// well.
TEST(UrlParse, ErrorMessages) {
    struct Case {
        std::string text, message;
    } cases[] = {
        {"1http://h", "Scheme in '1http://h' is invalid"},
        {":x", "Scheme in ':x' is invalid"},
        {"http://u\"@h", "User info in 'http://u\"@h' is invalid"},
        {"http://h%41/", "Host address in 'http://h%41/' is invalid"},
        {"http://[::1/x", "Missing ] in 'http://[::1/x'"},
        {"http://[vz.abc]/", "Host address in 'http://[vz.abc]/' is invalid"},
        {"http://[v1abc]/", "Host address in 'http://[v1abc]/' is invalid"},
        {"http://[::g]/", "Host address in 'http://[::g]/' is invalid"},
        {"http://h:65536/", "Port '65536' in 'http://h:65536/' is invalid"},
        {"http://h:080/", "Port '080' in 'http://h:080/' is invalid"},
        {"http://h:/", "Port '' in 'http://h:/' is invalid"},
        {"http://h:1:2/", "Port '1:2' in 'http://h:1:2/' is invalid"},
        {"http://h/a b", "Path '/a b' in 'http://h/a b' is invalid"},
        {"a b", "Path 'a b' in 'a b' is invalid"},
        {"http://h/%zz", "Invalid percent encoding"},
        {"http://h/#a#b", "Fragment 'a#b' in 'http://h/#a#b' is invalid"},
        {"http://h/?a<=1", "Query key 'a<' in 'http://h/?a<=1' is invalid"},
        {"http://h/?a=<", "Query value '<' in 'http://h/?a=<' is invalid"},
        {"http://h/?a=%4", "Invalid percent encoding"},
    };
    for (const auto& c : cases) {
        parser p(c.text);
        EXPECT_FALSE(p.parse()) << c.text;
        EXPECT_EQ(p.error(), c.message) << c.text;
    }
}

// IPvFuture versions that collide with the codes of other host kinds would
// read back as that kind (v4.x as the bare host x): refused.
TEST(UrlParse, FutureVersionsThatCollideAreRefused) {
    // The codes 0, 4 and 6 already mean name, IPv4 and IPv6, so a future version must not use
    // them. Version 7 below is free.
    for (const char* text : {"http://[v4.x]/", "http://[v6.x]/", "http://[v0.x]/"}) {
        parser p(text);
        EXPECT_FALSE(p.parse()) << text;
        EXPECT_EQ(p.error(), std::string("Host address in '") + text + "' is invalid");
    }
    parser ok("http://[v7.x:y]/");
    ASSERT_TRUE(ok.parse());
    EXPECT_EQ(ok.ip_version(), 7);
    EXPECT_EQ(ok.text(), "http://[v7.x:y]/");
}

// Literals the strict form refuses would otherwise lose bits or groups.
TEST(UrlParse, LooseIpv6LiteralsAreRefused) {
    // In turn: a group of five digits, which does not fit 16 bits; two gaps, whose lengths cannot
    // be told apart; a single leading colon; nine groups; and text between the bracket and the
    // slash.
    for (const char* text : {"http://[12345::1]/", "http://[1::2::3]/", "http://[:1:2:3:4:5:6:7]/",
                             "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1]x/"}) {
        parser p(text);
        EXPECT_FALSE(p.parse()) << text;
    }
}

// The limit covers the whole text and not just the path: the head has 9 characters, so 7991 more
// give exactly 8000. The message leaves out the text, unlike most others.
TEST(UrlParse, LengthLimit) {
    const std::string head = "http://h/";
    parser at(head + std::string(8000 - head.size(), 'a'));
    EXPECT_TRUE(at.parse());
    parser over(head + std::string(8001 - head.size(), 'a'));
    EXPECT_FALSE(over.parse());
    EXPECT_EQ(over.error(), "URI is longer than 8000 characters");
}

// Texts from peers and configuration: each must fail cleanly.
TEST(UrlParse, HostileInputs) {
    const std::vector<std::string> hostile = {
        std::string(100000, 'a') + "://",
        "http://h/" + std::string(9000, '%'),
        "%", "%4", "http://h/%", "http://h/%4", "http://h/%G0", "http://h/?%", "http://h/#%f",
        std::string("http://h/a\0b", 12), std::string("\0", 1), std::string("http://h\0/", 10),
        "http://[", "http://[v", "http://[v1", "http://[v1.", "http://[v1.]", "http://[]", "http://[:]",
        "http://h:99999999999999999999999", "http://h:-1", "http://h:+1", "http://:",
        "http://@@", "http://[::1]]", "\xff\xfe://x", "http://h/\x80", "http://h/\x7f",
        "http://" + std::string(300, '[') + "]",
    };
    for (const auto& text : hostile) {
        parser p(text);
        // Shows at most 40 characters, so that a failure on the longest input does not flood the
        // log.
        EXPECT_FALSE(p.parse()) << text.substr(0, 40);
        EXPECT_FALSE(p.error().empty());
        // A failure late in the text must not leave parts behind that were read before it.
        EXPECT_TRUE(p.query().empty());
        EXPECT_TRUE(p.host().empty());
    }
}

TEST(UrlParse, FailureIsKeptAndRetried) {
    parser p("http://h/%zz");
    EXPECT_FALSE(p.parse());
    // The second call must fail like the first; having tried once must not count as parsed.
    EXPECT_FALSE(p.parse());
    EXPECT_EQ(p.error(), "Invalid percent encoding");
    parser good("http://h/");
    EXPECT_TRUE(good.parse());
    EXPECT_TRUE(good.error().empty());
}

// A copy takes over the state of its source, text alone or components as well, and parsing the
// copy leaves the source as it was. A moved-from parser reads as empty.
TEST(UrlParse, CopiesParseIndependently) {
    parser a("http://Cam/x");
    parser b(a);
    EXPECT_TRUE(b.parse());
    EXPECT_EQ(b.host(), "cam");
    EXPECT_EQ(a.host(), "");  // still unparsed
    parser c(b);              // parsed source: components come along
    EXPECT_EQ(c.host(), "cam");
    EXPECT_EQ(c.text(), "http://cam/x");
    parser d(std::move(c));
    EXPECT_EQ(d.host(), "cam");
    EXPECT_EQ(c.host(), "");
    std::vector<parser> list;
    list.push_back(d);
    list.emplace_back("vyn://other");
    // Erasing the first element move-assigns the second one into its place, so this covers
    // assignment too.
    list.erase(list.begin());
    EXPECT_TRUE(list[0].parse());
    EXPECT_EQ(list[0].host(), "other");
}

// A .. removes the segment before it and is dropped when there is none, so /../../x gives /x. At
// the end of a path . keeps the slash but .. does not: /a/. gives /a/, while /a/b/.. gives /a.
// Repeated slashes become one.
TEST(UrlText, NormalizePath) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"/a//b/./c/../d", "/a/b/d"}, {"/a/.", "/a/"}, {"/a/b/..", "/a"}, {"/", "/"}, {"a/..", ""},
        {"", ""}, {"/../../x", "/x"}, {"a/b/", "a/b/"}, {"..", ""}, {"/a/./", "/a/"},
    };
    for (const auto& c : cases) EXPECT_EQ(parser::normalize_path(c.in), c.out) << c.in;
}

// A run of two or more zero groups becomes ::, and of two equally long runs the first one:
// 2001:db8:0:0:1:0:0:1 gives 2001:db8::1:0:0:1. A single zero group is written as 0, even where
// the input had :: for it. A dotted tail stays dotted.
TEST(UrlText, NormalizeIpv6) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"2001:0DB8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"1:0:0:0:0:0:0:0", "1::"},
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        {"::", "::"},
        {"1::1.2.3.4", "1::1.2.3.4"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"0:0:0:0:0:0:0:0", "::"},
        {"0::0.5.6.21", "::0.5.6.21"},  // and that output reads back the same
        {"::0.5.6.21", "::0.5.6.21"},
    };
    for (const auto& c : cases) EXPECT_EQ(parser::normalize_ipv6(c.in), c.out) << c.in;
    // A plain IPv4 address is refused here too, although a dotted tail is accepted after a ::.
    for (const char* bad : {"1:2:3:4:5:6:7:8:9", "1::2::3", "x::1", ":", "12345::1", "1.2.3.4"}) {
        try {
            parser::normalize_ipv6(bad);
            ADD_FAILURE() << bad;
        } catch (const parser::parse_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("IPv6 [") + bad + "] is invalid");
        }
    }
}

// A dotted tail counts as two groups, so seven groups before it make nine and are refused. Seven
// groups alone are too few without a ::.
TEST(UrlText, StrictValidators) {
    for (const char* ok : {"::", "::1", "1::", "1:2:3:4:5:6:7:8", "::ffff:1.2.3.4", "a:B:c:D:e:F:0:1"})
        EXPECT_TRUE(parser::is_ipv6_address(ok)) << ok;
    for (const char* bad : {"1:2:3:4:5:6:7:8:9", "1::2::3", ":1:2:3:4:5:6:7", "12345::1", "1:2:3:4:5:6:7:1.2.3.4",
                            "1:", ":", "1:2:3:4:5:6:7", "::1.2.3", "g::1", ""})
        EXPECT_FALSE(parser::is_ipv6_address(bad)) << bad;
    for (const char* ok : {"0.0.0.0", "255.255.255.255", "10.0.0.1"}) EXPECT_TRUE(parser::is_ipv4_address(ok)) << ok;
    for (const char* bad : {"256.0.0.1", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1..2.3", "1.2.3.4.", "1.2.3.-4", "9999.1.1.1"})
        EXPECT_FALSE(parser::is_ipv4_address(bad)) << bad;
    EXPECT_TRUE(parser::is_port("65535"));
    EXPECT_TRUE(parser::is_port("0"));
    // "00" is refused although "0" is a port. The last value exceeds 64 bits and must not pass by
    // wrapping round to a small number.
    for (const char* bad : {"", "65536", "00", "8a", "123456", "99999999999999999999"})
        EXPECT_FALSE(parser::is_port(bad)) << bad;
}

TEST(UrlText, DecodeAndEncode) {
    // The two decoders differ in the plus sign: only the form variant turns it into a blank.
    EXPECT_EQ(parser::percent_decode("a%41%62+c"), "aAb+c");
    EXPECT_EQ(parser::form_decode("a%41%62+c"), "aAb c");
    // The decoded zero byte is part of the result, so the expected string needs its length given.
    EXPECT_EQ(parser::percent_decode("%00"), std::string("\0", 1));
    EXPECT_EQ(parser::percent_encode("a b%\xff", 1), "a%20b%25%FF");
    // The signs & and ; separate pairs and + reads as a blank, so they are escaped in keys and
    // values alike. An equals sign is escaped in the key alone, because the first one ends the
    // key.
    EXPECT_EQ(parser::encode_query_key("a b&+;=x"), "a+b%26%2B%3B%3Dx");
    EXPECT_EQ(parser::encode_query_value("a b&+;=x"), "a+b%26%2B%3B=x");
}
