/*
 * Builds and edits URLs through the parser's setters and compares the text it writes. The text is
 * normalised, and it is empty when the components cannot be written as a URL. Setters refuse bad
 * values by throwing and leave the object as it was, so several failing calls can share one
 * parser. The last test closes the circle by parsing written text again and comparing the
 * components.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "core/url/url_parser.h"

using Processing::VYN::Plugins::Lib::URL::parser;

namespace {

// The message of the parse_error that f throws, or "no error".
template <typename F>
std::string thrown(F&& f) {
    // Just parse_error is turned into text. Another exception type passes through and fails the
    // test.
    try {
        f();
    } catch (const parser::parse_error& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

// A port is dropped when it is the default of its own scheme: 80 goes for http but stays for
// https. The path /a/../b shrinks to /b, and a %20 in a query key comes back as a plus sign.
TEST(UrlBuild, TextIsRebuiltNormalised) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"http://Cam:80/a/../b", "http://cam/b"},
        {"https://cam:443", "https://cam"},
        {"https://cam:80", "https://cam:80"},
        {"http://u%40x@h/p%20q?a%20b=c#f", "http://u%40x@h/p%20q?a+b=c#f"},
        {"HTTP://[2001:DB8::0:1]:81", "http://[2001:db8::1]:81"},
        {"file:///x", "file:/x"},  // an empty host writes no authority
    };
    for (const auto& c : cases) {
        // No call to parse is needed first: text reads the given string itself.
        parser p(c.in);
        EXPECT_EQ(p.text(), c.out) << c.in;
    }
}

TEST(UrlBuild, SchemeAndPathWithoutAuthority) {
    parser p;
    p.set_scheme("myapp");
    // Blanks are encoded and the slash is kept as a separator. Without a host no // is written.
    p.set_path("some name/with space");
    EXPECT_EQ(p.text(), "myapp:some%20name/with%20space");
    parser q;
    q.validate_scheme("myapp");
    q.validate_path("a:b");  // would read back as a scheme
    EXPECT_EQ(q.text(), "");
}

// The setters accept these values, since a missing part may still follow; the text stays empty
// while the whole cannot be written. User info and port need a host, a path after a host needs its
// leading slash, and an empty query key cannot carry a value, wherever it stands.
TEST(UrlBuild, UnwritableComponentsGiveEmptyText) {
    parser user;
    user.set_user_info("u");
    EXPECT_EQ(user.text(), "");
    parser port;
    port.set_port("81");
    EXPECT_EQ(port.text(), "");
    parser rel("http://h/x");
    rel.set_path("rel");
    EXPECT_EQ(rel.text(), "");
    parser key("http://h/");
    key.add_query("", "v");
    EXPECT_EQ(key.text(), "");
    parser later("http://h/?a=1");
    later.add_query("", "v");
    EXPECT_EQ(later.text(), "");
}

// Port 443 is kept under http and vanishes when the scheme becomes https, where it is the default.
// Setting 443 under https has the same effect, and an empty port removes one set earlier.
TEST(UrlBuild, DefaultPortsFollowTheScheme) {
    parser p("http://h:443/");
    p.set_scheme("HTTPS");
    EXPECT_EQ(p.scheme(), "https");
    EXPECT_EQ(p.port(), "");
    parser q("https://h/");
    q.set_port("443");
    EXPECT_EQ(q.port(), "");
    q.set_port("444");
    EXPECT_EQ(q.text(), "https://h:444/");
    q.set_port("");
    EXPECT_EQ(q.text(), "https://h/");
}

// A key ends at its first equals sign, so one inside a key becomes %3D, while one in a value can
// stay. Blanks become a plus sign in the query but %20 in the fragment.
TEST(UrlBuild, QueryAndFragmentEncoding) {
    parser p("http://h/");
    p.add_query("a b", "x=y");
    p.add_query("c");
    p.set_fragment("f g");
    EXPECT_EQ(p.text(), "http://h/?a+b=x=y&c#f%20g");
    parser q("http://h/");
    q.set_query({{"x=y", "1"}, {"p%", "%"}});
    EXPECT_EQ(q.text(), "http://h/?x%3Dy=1&p%25=%25");
    q.clear_query();
    EXPECT_EQ(q.text(), "http://h/");
    // The returned reference gives direct access to the stored list, and the next text must show a
    // change made through it.
    q.mutable_query().emplace_back("k", "v");
    EXPECT_EQ(q.text(), "http://h/?k=v");
    q.mutable_query_at(0).second = "w";
    EXPECT_EQ(q.text(), "http://h/?k=w");
}

TEST(UrlBuild, QueryIndexOutOfRange) {
    parser p("http://h/?a&b&c");
    EXPECT_EQ(p.query_at(2).first, "c");
    try {
        p.query_at(3);
        // Reached only when nothing was thrown. EXPECT_THROW would not let the message be
        // compared.
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid parser query index (3)");
    }
    EXPECT_THROW(p.mutable_query_at(3), std::out_of_range);
}

// With version 0 the kind is found from the text itself. In the result 4 and 6 are IP addresses, 0
// is a name and 255 means no host. Other values are future versions, written as one hexadecimal
// digit: 12 gives [vc.abc]. Clearing the host drops the // but keeps the path, hence http:/.
TEST(UrlSetHost, Kinds) {
    struct Case {
        const char* in;
        int version_in;
        const char* host;
        int ipv;
        const char* text;
    } cases[] = {
        {"192.168.0.1", 0, "192.168.0.1", 4, "http://192.168.0.1/"},
        {"2001:DB8:0:0:0:0:0:1", 0, "2001:db8::1", 6, "http://[2001:db8::1]/"},
        {"Studio-B", 0, "studio-b", 0, "http://studio-b/"},
        {"abc", 12, "abc", 12, "http://[vc.abc]/"},
        {"", 0, "", 255, "http:/"},
    };
    for (const auto& c : cases) {
        parser p("http://old/");
        p.set_host(c.in, static_cast<uint8_t>(c.version_in));
        EXPECT_EQ(p.host(), c.host) << c.in;
        EXPECT_EQ(p.ip_version(), c.ipv) << c.in;
        EXPECT_EQ(p.text(), c.text) << c.in;
    }
    parser v4;
    // The bytes are in reading order, the first one being the leftmost number.
    const uint8_t addr[4] = {10, 1, 2, 3};
    v4.set_host_ipv4(addr);
    EXPECT_EQ(v4.host(), "10.1.2.3");
    EXPECT_EQ(v4.ip_version(), 4);
}

TEST(UrlSetters, ErrorMessagesLeaveTheUrlUnchanged) {
    parser p("http://h:81/p#f");
    struct Case {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { p.set_scheme("1x"); }, "Invalid scheme '1x'"},
        {[&] { p.set_host("192.168.0.256"); }, "Invalid IPv4 address '192.168.0.256'"},
        {[&] { p.set_host("cafe"); }, "Invalid IPv6 address 'cafe'"},
        {[&] { p.set_host("a b"); }, "Invalid host 'a b'"},
        {[&] { p.set_host("xyz", 12); }, "Invalid IPvFuture address 'xyz'"},
        {[&] { p.set_host("abc", 255); }, "Invalid IPvFuture address 'abc'"},
        {[&] { p.set_host("abc", 16); }, "Invalid IPvFuture address 'abc'"},
        {[&] { p.set_host(std::string(254, 'a')); }, "Host is longer than 253 characters '" + std::string(254, 'a') + "'"},
        {[&] { p.set_port("65536"); }, "Invalid port '65536'"},
        {[&] { p.set_port("00"); }, "Invalid port '00'"},
        {[&] { p.set_port("8a"); }, "Invalid port '8a'"},
        {[&] { p.set_user_info(std::string(257, 'u')); },
         "User info is longer than 256 characters '" + std::string(257, 'u') + "'"},
        {[&] { p.set_fragment(std::string(257, 'f')); },
         "Fragment is longer than 256 characters '" + std::string(257, 'f') + "'"},
        {[&] { p.set_path(std::string(8001, 'p')); },
         "Path is longer than 8000 characters '" + std::string(8001, 'p') + "'"},
    };
    // The calls share one parser, so the comparison after the loop covers them all: a single
    // partial change would show up there.
    for (auto& c : cases) EXPECT_EQ(thrown(c.call), c.message);
    EXPECT_EQ(p.text(), "http://h:81/p#f");
    EXPECT_EQ(thrown([&] { p.set_user_info(std::string(256, 'u')); }), "no error");
    EXPECT_EQ(thrown([&] { p.set_fragment(std::string(256, 'f')); }), "no error");
    // The slash counts too: 1 + 7999 is exactly the limit of 8000.
    EXPECT_EQ(thrown([&] { p.set_path("/" + std::string(7999, 'p')); }), "no error");
    EXPECT_EQ(thrown([&] { p.set_port("65535"); }), "no error");
}

// The setter does not fail on the unreadable text but starts from empty components. The host is
// lost with it, and what remains is a URL with a scheme alone, which parses.
TEST(UrlSetters, UnparsableTextReadsAsEmptyAfterAnEdit) {
    parser p("http://h/%zz");
    p.set_scheme("vyn");
    EXPECT_EQ(p.text(), "vyn:");
    EXPECT_TRUE(p.parse());
    EXPECT_EQ(p.scheme(), "vyn");
}

TEST(UrlDump, OneLine) {
    parser p("http://u@h:81/p?k=v#f");
    std::ostringstream out;
    out << p;
    // Compared to the letter, including the missing blank before fragment and the one before the
    // last brace.
    EXPECT_EQ(out.str(),
              "parser:{parser(http://u@h:81/p?k=v#f) scheme(http) user_info(u) host(h) IPv(0) port(81) path(/p) "
              "query(<key(k) val(v)>)fragment(f) }");
}

// What the builder writes, the parser reads back into the same components.
TEST(UrlBuild, TextReadsBack) {
    for (const char* text : {"//[0::0.5.6.21]:1/?,", "http://u:p%40@h/a%2Fb?a%26b=c%3Dd&k=a+b;z#f?x/y",
                             "vyn:path%20with%25", "http://[v7.a:b]/x", "https://h:444/?k=v=w", "rel/a:b",
                             "http://h/%00%FF", "x:/a/../../b/."}) {
        parser p(text);
        ASSERT_TRUE(p.parse()) << text;
        // Later checks compare with this and not with the input, since normalising may change the
        // input: a default port or dot segments would be gone.
        const std::string built = p.text();
        parser q(built);
        ASSERT_TRUE(q.parse()) << text << " -> " << built << ": " << q.error();
        EXPECT_EQ(q.scheme(), p.scheme()) << built;
        EXPECT_EQ(q.user_info(), p.user_info()) << built;
        EXPECT_EQ(q.host(), p.host()) << built;
        EXPECT_EQ(q.path(), p.path()) << built;
        EXPECT_EQ(q.query(), p.query()) << built;
        EXPECT_EQ(q.fragment(), p.fragment()) << built;
        // Port and IP version are not compared one by one; a lost port would show here, as writing
        // again must change nothing.
        EXPECT_EQ(q.text(), built);
    }
}
