/*
 * Checks the small text helpers: classifying metadata by its leading tag, splitting and matching
 * group lists, hashing, formatting, replacing and natural ordering. Each helper is called directly
 * with literal input and shares no state with the others, so the cases can be read and extended
 * independently. Most of the rows pin edge cases such as empty or null text, bytes from 0x80 and
 * digit runs with leading zeros.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/fnv1a64.h"
#include "core/text/group_list.h"
#include "core/text/metadata_classify.h"
#include "core/text/natural_compare.h"
#include "core/text/string_format.h"

// The two sides differ on purpose: an unlisted vyn_ tag such as vyn_other counts as internal on
// receiving but not on sending. vyn_tally is also the beginning of vyn_tally_echo, yet their
// receive results differ, so the longer name must be told apart from the shorter one.
TEST(MetadataClassify, SenderAndReceiverSides) {
    struct Case {
        const char* text;
        bool send, recv;
    } cases[] = {
        {"<vyn_tally_echo on_program=\"true\"/>", true, false},
        {"<vyn_tally on_program=\"true\"/>", true, true},
        {"<qor_ptz_zoom zoom=\"0.5\"/>", false, true},
        {"<qor_record_start/>", true, false},
        {"<qor_record_status/>", true, false},
        {"<qor_kvm_press/>", true, true},
        {"<vyn_capabilities/>", false, false},
        {"<vyn_metadata_group/>", false, false},
        {"<vyn_connection/>", true, true},
        {"<vyn_codec/>", true, true},
        {"<vyn_other/>", false, true},
        {" <vyn_video/>", false, false},  // no blank is skipped
        {"<qor", false, false},           // shorter than every prefix
        {"", false, false},
        {"<app/>", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_internal_metadata_send(c.text), c.send) << c.text;
        EXPECT_EQ(is_internal_metadata_recv(c.text), c.recv) << c.text;
    }
    EXPECT_FALSE(is_internal_metadata_send(nullptr));
    EXPECT_FALSE(is_internal_metadata_recv(nullptr));
}

// Blanks around names are dropped and empty names skipped, so " , ," holds no name and gives the
// default. If the default is empty as well, the list is empty rather than holding one empty name.
TEST(GroupList, DefaultWhenNoName) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_group_list("", "public"), V{"public"});
    EXPECT_EQ(split_group_list(" , ,", "public"), V{"public"});
    EXPECT_EQ(split_group_list("", ""), V{});
    EXPECT_EQ(split_group_list("a, b", "public"), (V{"a", "b"}));
    const char txt[] = "studio,cut";  // counted text: only "studio" is given
    EXPECT_EQ(split_group_list_n(txt, 6, "public"), V{"studio"});
    // Null text counts as no name, even with a count of 5.
    EXPECT_EQ(split_group_list_n(nullptr, 5, "public"), V{"public"});
}

TEST(GroupList, IntersectIgnoresCaseOnly) {
    EXPECT_TRUE(groups_intersect({"Public"}, {"public", "studio"}));
    EXPECT_FALSE(groups_intersect({}, {"public"}));
    EXPECT_FALSE(groups_intersect({"public"}, {}));
    // Names must match as a whole; a common prefix is not enough.
    EXPECT_FALSE(groups_intersect({"pub"}, {"public"}));
    EXPECT_FALSE(groups_intersect({"\xC4"}, {"\xE4"}));  // only ASCII letters fold
}

TEST(Fnv1a64, KnownValuesAndChaining) {
    EXPECT_EQ(fnv1a64("", fnv1a64_offset_basis), fnv1a64_offset_basis);
    // A count of zero or below reads nothing and returns the seed unchanged.
    EXPECT_EQ(fnv1a64("a", 0, 42u), 42u);
    EXPECT_EQ(fnv1a64("a", -3, 42u), 42u);
    EXPECT_EQ(fnv1a64("a", fnv1a64_offset_basis), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a64("foobar", fnv1a64_offset_basis), 0x85944171f73967e8ull);
    // The result of one call serves as the seed of the next, so text can be hashed in parts: "foo"
    // then "bar" equals "foobar".
    EXPECT_EQ(fnv1a64("bar", fnv1a64("foo", fnv1a64_offset_basis)), fnv1a64("foobar", fnv1a64_offset_basis));
    // Bytes from 0x80 hash as unsigned bytes.
    const unsigned char high[] = {0xff};
    EXPECT_EQ(fnv1a64("\xff", fnv1a64_offset_basis), fnv1a64(high, 1, fnv1a64_offset_basis));
}

TEST(FormatString, ExactLength) {
    const std::string s = format_string("%d-%s", 7, "x");
    EXPECT_EQ(s, "7-x");
    EXPECT_EQ(s.size(), 3u);
    // A long result must arrive whole, so its size cannot depend on a fixed buffer.
    EXPECT_EQ(format_string("%s", std::string(5000, 'q').c_str()).size(), 5000u);
    EXPECT_EQ(format_wstring(L"%d-%ls", 7, L"x"), L"7-x");
    // The standard wide formatter does not report the length it needs as the narrow one does, so
    // long wide text has to be sized in another way.
    EXPECT_EQ(format_wstring(L"%ls", std::wstring(3000, L'w').c_str()).size(), 3000u);
}

TEST(StringReplaceAll, DoesNotRescanReplacements) {
    std::string s = "%IP%:%IP%";
    // The replacement contains the search text, so a search that resumed inside it would never
    // end. It has to continue after the inserted text.
    string_replace_all(s, "%IP%", "%IP%x");
    EXPECT_EQ(s, "%IP%x:%IP%x");
    std::string t = "aaa";
    string_replace_all(t, "a", "");
    EXPECT_EQ(t, "");
    std::string u = "abab";
    string_replace_all(u, "", "x");  // an empty search text changes nothing
    EXPECT_EQ(u, "abab");
}

TEST(NaturalCompare, Order) {
    // The result is exactly -1, 0 or 1, not just a sign. Digit runs compare by value: in "a105"
    // against "a15" the second digit, 0 against 5, would suggest less, but 105 is greater than 15.
    // In "a0105b" against "a105c" the runs are equal and b against c decides.
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"source 2", "source 10", -1},
        {"source 10", "source 2", 1},
        {"Camera", "camera", 0},
        {"a9", "a10", -1},
        {"a01", "a1", 0},
        {"a1b", "a01c", -1},   // equal runs, the walk goes on after them
        {"a", "ab", -1},
        {"ab", "a", 1},
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"x12", "x13", -1},
        {"x0", "x00", -1},     // the first zero is equal; then a ends first
        {"a105", "a15", 1},    // runs that share leading digits still compare whole
        {"a19", "a109", -1},
        {"a100", "a15", 1},
        {"a15x", "a150", -1},
        {"a0105b", "a105c", -1},
        {"Zeta", "alpha", 1},
        {"\xC3\xA9t\xC3\xA9", "ete", -1},   // bytes from 0x80 sort before ASCII
        {"\xFF", "\x80", 1},
        {"a\xE9", "A\xE9", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(natural_compare(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
}
