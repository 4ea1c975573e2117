#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/xml_helpers.h"
#include "core/text/xml_printer.h"

namespace {

std::string print_text(std::string text, int flags) {
    rapidxml::xml_document<char> doc;
    EXPECT_TRUE(xml_parse_string(text, doc, false)) << text;
    std::string out;
    xml_print(out, doc, flags);
    return out;
}

}  // namespace

TEST(XmlPrinter, LayoutFlags) {
    const std::string doc = "<a k=\"1\"><b/><c>t</c></a>";
    struct Case {
        int flags;
        const char* expected;
    } cases[] = {
        {0, "<a k=\"1\">\n\t<b/>\n\t<c>t</c>\n</a>\n"},
        {print_indent_spaces, "<a k=\"1\">\n    <b/>\n    <c>t</c>\n</a>\n"},
        {print_indent_spaces | print_crlf, "<a k=\"1\">\r\n    <b/>\r\n    <c>t</c>\r\n</a>\r\n"},
        {print_crlf | print_open_close_empty, "<a k=\"1\">\r\n\t<b></b>\r\n\t<c>t</c>\r\n</a>\r\n"},
        {print_no_indenting, "<a k=\"1\"><b/><c>t</c></a>"},
        // With no indenting, spaces and CR LF have nothing to act on.
        {print_no_indenting | print_indent_spaces | print_crlf, "<a k=\"1\"><b/><c>t</c></a>"},
        {print_no_indenting | print_open_close_empty, "<a k=\"1\"><b></b><c>t</c></a>"},
    };
    for (const auto& c : cases) EXPECT_EQ(print_text(doc, c.flags), c.expected) << "flags " << c.flags;
}

TEST(XmlPrinter, DeeperLevelsIndentOncePerLevel) {
    EXPECT_EQ(print_text("<a><b><c/></b></a>", print_indent_spaces),
              "<a>\n    <b>\n        <c/>\n    </b>\n</a>\n");
}

TEST(XmlPrinter, EscapesValuesAndPicksTheQuote) {
    // The full set turns the entities into bytes; the printer turns them back.
    EXPECT_EQ(print_text("<a x=\"&lt;&amp;&apos;\">1 &lt; 2</a>", print_no_indenting),
              "<a x=\"&lt;&amp;'\">1 &lt; 2</a>");
    EXPECT_EQ(print_text("<a x='say \"hi\"'/>", print_no_indenting), "<a x='say \"hi\"'/>");
}

TEST(XmlPrintNode, PrintsOneElementWithoutLineBreaks) {
    std::string text = "<root><v a=\"1\" b=\"x&amp;y\"><w/></v><z/></root>";
    rapidxml::xml_document<char> doc;
    ASSERT_TRUE(xml_parse_string(text, doc, false));
    const auto* v = doc.first_node()->first_node("v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(xml_print_node(*v), "<v a=\"1\" b=\"x&amp;y\"><w/></v>");
    std::string appended = "pre:";
    xml_print_node(*v, appended);
    EXPECT_EQ(appended, "pre:<v a=\"1\" b=\"x&amp;y\"><w/></v>");
}

TEST(XmlParse, FastSetLeavesTextAndEntities) {
    const char* text = "<a>a&amp;b</a>";
    std::string copy = text;
    rapidxml::xml_document<char> doc;
    ASSERT_TRUE(xml_parse_text(copy.c_str(), doc));
    EXPECT_EQ(std::string(doc.first_node()->value(), doc.first_node()->value_size()), "a&amp;b");
    EXPECT_EQ(copy, text);

    rapidxml::xml_document<char> full;
    ASSERT_TRUE(xml_parse_string(copy, full, false));
    EXPECT_EQ(std::string(full.first_node()->value(), full.first_node()->value_size()), "a&b");
}

TEST(XmlParse, RefusesWhatDoesNotStartWithAnElement) {
    rapidxml::xml_document<char> doc;
    EXPECT_FALSE(xml_parse_text(static_cast<const char*>(nullptr), doc));
    EXPECT_FALSE(xml_parse_text(" <a/>", doc));
    EXPECT_FALSE(xml_parse_text("", doc));
    // A declaration only: parses, but leaves no node.
    EXPECT_FALSE(xml_parse_text("<?xml version=\"1.0\"?>", doc));
    // Passing 0 as the flag set (as some callers do) means the full set.
    std::string t = "<a>&lt;</a>";
    ASSERT_TRUE(xml_parse_text(t.data(), doc, 0));
    EXPECT_EQ(std::string(doc.first_node()->value()), "<");
}

TEST(XmlParse, FailureLeavesNoPartialTree) {
    std::string text = "<a><b/><c>";
    rapidxml::xml_document<char> doc;
    EXPECT_FALSE(xml_parse_string(text, doc, false));
    EXPECT_EQ(doc.first_node(), nullptr);
}

TEST(IsValidXml, Cases) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},              // no elements at all is a valid document here
        {"   ", true},
        {"hello", false},        // first non-blank byte is not '<'
        {"<a>", false},          // never closed
        {"<a></b>", true},       // closing names are not compared
        {"<a x=\"1\"/>", true},
        {"<!-- c --><a/>", true},
        {"<a><!DOCTYPE [></a>]></a>", true},  // '>' inside brackets does not end it
        {"<a x = '>' y=\"'\"/>", true},
        {"<a\"b></a\"b>", true},             // a quote is a name character
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_xml(c.text), c.valid) << c.text;
    EXPECT_FALSE(is_valid_xml(static_cast<const char*>(nullptr)));
}

// Metadata arrives from peers: none of these may crash or read past the text.
TEST(IsValidXml, HostileInputsFailCleanly) {
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    std::string deep_closed = deep;
    for (int i = 0; i < 200000; ++i) deep_closed += "</a>";
    std::string deep_attr;  // "/>" inside attribute values must not hide the depth
    for (int i = 0; i < 100000; ++i) deep_attr += "<a x=\"/>\">";
    std::string deep_doctype;  // closing tags inside a DOCTYPE's brackets close nothing
    for (int i = 0; i < 200000; ++i) deep_doctype += "<a><!DOCTYPE [></a>]>";
    // Quotes inside names are name characters, not the start of a value.
    std::string quote_in_name = "<a\"b>", quote_in_attribute_name = "<a x\"y='1'>";
    for (int i = 0; i < 200000; ++i) quote_in_name += "<a>", quote_in_attribute_name += "<a>";
    const std::vector<std::string> hostile = {
        "<a x=\"",  "<a x='1", "<!--", "<![CDATA[abc", "<?pi", "<!DOCTYPE [", "<a>&", "<a b c>",
        "<", "</", "<a></a", "<a x=\"1\"", deep, deep_closed, deep_attr, deep_doctype, quote_in_name, quote_in_attribute_name, std::string("<a>\0</a>", 8),
        std::string("<a") + std::string(1 << 20, 'x'),  // overlong name, never closed
    };
    for (const auto& h : hostile) {
        EXPECT_FALSE(is_valid_xml(h)) << h.substr(0, 40);
        std::string copy = h;
        rapidxml::xml_document<char> doc;
        EXPECT_FALSE(xml_parse_string(copy, doc, false)) << h.substr(0, 40);
        EXPECT_FALSE(xml_parse_text(h.c_str(), doc)) << h.substr(0, 40);
    }
    // Embedded NUL: the text ends there, so what stands before it decides.
    EXPECT_TRUE(is_valid_xml(std::string("<a/>\0<", 6)));
}

TEST(IsValidXml, ModerateNestingIsFine) {
    std::string text;
    for (int i = 0; i < xml_max_depth; ++i) text += "<a>";
    for (int i = 0; i < xml_max_depth; ++i) text += "</a>";
    EXPECT_TRUE(is_valid_xml(text));
    EXPECT_FALSE(is_valid_xml("<b>" + text + "</b>"));
}

TEST(XmlEscape, RoundTrip) {
    EXPECT_EQ(xml_escape("a\"b&c'd<e>f"), "a&quot;b&amp;c&apos;d&lt;e&gt;f");
    EXPECT_EQ(xml_unescape("a&quot;b&amp;c&apos;d&lt;e&gt;f"), "a\"b&c'd<e>f");
    // Unknown or cut entities stay as written; "&amp;lt;" is one level only.
    EXPECT_EQ(xml_unescape("&copy; &am &amp;lt;"), "&copy; &am &lt;");
    EXPECT_EQ(xml_escape(static_cast<const char*>(nullptr)), "");
}
