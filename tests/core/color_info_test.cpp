/*
 * Checks how colour information is read from XML, written back, named and converted to and from
 * the H.273 code points. The class keeps its own small numbers for primaries, transfer and matrix,
 * with 0 for unspecified, and these differ from the H.273 codes. The two meet in parsing, where an
 * attribute may hold a name or an H.273 number. H.273 code 9 is shared by two internal values, so
 * the transfer must be known to read primaries or matrix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/color/color_info.h"

// Numbers are read as H.273 codes. Code 9 for primaries becomes 4 beside transfer 16, 3 without a
// transfer, and 0 beside transfer 1. A value that can't be read leaves its field at 0, yet the
// element still counts as found. Without a container the colour element must be the root; with
// one, the root must be that container.
TEST(ColorInfo, ParseValues) {
    struct Case {
        const char* text;
        const char* container;
        bool found;
        int primaries, transfer, matrix;
    } cases[] = {
        {"<vyn_color_info transfer=\"bt_2100_pq\"/>", nullptr, true, 0, 5, 0},
        {"<vyn_color_info transfer=\"16\" primaries=\"9\" matrix=\"9\"/>", nullptr, true, 4, 5, 4},
        {"<vyn_color_info transfer=\"1\" primaries=\"9\"/>", nullptr, true, 0, 2, 0},
        {"<vyn_color_info primaries=\"9\" matrix=\"9\"/>", nullptr, true, 3, 0, 3},
        {"<vyn_color_info transfer=\"18\" matrix=\"10\" primaries=\"5\"/>", nullptr, true, 1, 4, 3},
        {"<vyn_color_info primaries=\"BT_709\"/>", nullptr, true, 0, 0, 0},  // case matters
        {"<vyn_color_info primaries=\"bt_709\" transfer=\"bt_709\" matrix=\"bt_601\"/>", nullptr, true, 2, 2, 1},
        {"<vyn_color_info transfer=\"\" matrix=\"-1\" primaries=\"1x\"/>", nullptr, true, 0, 0, 0},
        {"<vyn_color_info transfer=\"99999999999999999999999\"/>", nullptr, true, 0, 0, 0},
        {"<vyn_color_info matrix=\"bt_2100_pq\"/>", nullptr, true, 0, 0, 0},  // a transfer name only
        {"<vyn_metadata_group><other/><vyn_color_info matrix=\"bt_709\"/></vyn_metadata_group>", "vyn_metadata_group",
         true, 0, 0, 2},
        {"<vyn_metadata_group><vyn_color_info matrix=\"bt_709\"/></vyn_metadata_group>", nullptr, false, 0, 0, 0},
        {"<other><vyn_color_info matrix=\"bt_709\"/></other>", "vyn_metadata_group", false, 0, 0, 0},
        {"<vyn_metadata_group><VYN_COLOR_INFO matrix=\"bt_709\"/></vyn_metadata_group>", "vyn_metadata_group", false,
         0, 0, 0},
    };
    for (const auto& c : cases) {
        color_info info;
        // A value left over from before would show up as 7 in the rows that expect 0 or another
        // number.
        info.set_primaries(7);  // parse starts from nothing
        EXPECT_EQ(info.parse(c.text, c.container), c.found) << c.text;
        // Missing depends on whether the element was found, not on its values, so an element with
        // nothing usable in it is still not missing.
        EXPECT_EQ(info.missing(), !c.found) << c.text;
        EXPECT_EQ(info.primaries(), c.primaries) << c.text;
        EXPECT_EQ(info.transfer(), c.transfer) << c.text;
        EXPECT_EQ(info.matrix(), c.matrix) << c.text;
    }
    color_info hdr;
    ASSERT_TRUE(hdr.parse("<vyn_color_info transfer=\"bt_2100_hlg\" primaries=\"bt_2020\"/>"));
    EXPECT_TRUE(hdr.is_hdr());
    EXPECT_TRUE(hdr.is_wide_gamut());
}

TEST(ColorInfo, HostileTextsFailCleanly) {
    std::string deep;
    // The 100000 open tags are never closed, which strains a parser that recurses once per level.
    for (int i = 0; i < 100000; ++i) deep += "<vyn_metadata_group>";
    // The last entry is built with an explicit length to keep its embedded zero byte. c_str() then
    // shows the parser only the text before that byte, a tag that never ends.
    const std::vector<std::string> hostile = {
        "", "<", "<vyn_color_info transfer=\"", "<vyn_color_info transfer='bt_709", "<vyn_color_info &",
        "vyn_color_info", " <vyn_color_info/>", "<!-- --", deep, "<vyn_color_info" + std::string(1 << 20, ' '),
        std::string("<vyn_color_info\0 transfer=\"16\"/>", 31),
    };
    for (const auto& h : hostile) {
        color_info info;
        // The message is cut to 40 characters because some inputs are a megabyte or longer.
        EXPECT_FALSE(info.parse(h.c_str(), "vyn_metadata_group")) << h.substr(0, 40);
        EXPECT_TRUE(info.missing());
        EXPECT_FALSE(info.is_specified(false));
    }
    color_info none;
    EXPECT_FALSE(none.parse(nullptr));
    EXPECT_TRUE(none.missing());
}

// Fields left at 0 are omitted, and with all three unset the whole element is. The attributes keep
// the order primaries, transfer, matrix even though the transfer is set last here.
TEST(ColorInfo, WriteXml) {
    color_info info;
    EXPECT_EQ(info.write_xml(), "");
    info.set_primaries(2);
    info.set_matrix(2);
    EXPECT_EQ(info.write_xml(), "<vyn_color_info primaries=\"bt_709\" matrix=\"bt_709\"/>");
    info.set_transfer(5);
    const std::string text = info.write_xml();
    EXPECT_EQ(text, "<vyn_color_info primaries=\"bt_709\" transfer=\"bt_2100_pq\" matrix=\"bt_709\"/>");
    color_info back;
    // Reading the written text back must restore all three fields, so the names used for writing
    // have to be names the parser accepts.
    ASSERT_TRUE(back.parse(text.c_str()));
    EXPECT_TRUE(back.equals(info));
    EXPECT_FALSE(back.differs(info));
    back.set_matrix(1);
    EXPECT_TRUE(back.differs(info));
}

// Each field has its own numbering: 4 is bt_2100_hlg as a transfer but bt_2100 as primaries.
// Numbers outside the range are treated like 0, and the second argument turns the word for that
// into an empty string.
TEST(ColorInfo, Names) {
    EXPECT_EQ(color_info::transfer_name(4), "bt_2100_hlg");
    EXPECT_EQ(color_info::primaries_name(4), "bt_2100");
    EXPECT_EQ(color_info::matrix_name(1), "bt_601");
    EXPECT_EQ(color_info::primaries_name(0), "unspecified");
    EXPECT_EQ(color_info::primaries_name(0, true), "");
    EXPECT_EQ(color_info::transfer_name(6), "unspecified");
    EXPECT_EQ(color_info::matrix_name(-1, true), "");
}

// The argument selects the question: false asks whether at least one field is set, true whether
// all three are.
TEST(ColorInfo, SpecifiedAllOrAny) {
    color_info c;
    EXPECT_FALSE(c.is_specified(false));
    c.set_transfer(1);
    EXPECT_TRUE(c.is_specified(false));
    EXPECT_FALSE(c.is_specified(true));
    c.set_primaries(1);
    c.set_matrix(1);
    EXPECT_TRUE(c.is_specified(true));
    c.reset();
    EXPECT_FALSE(c.is_specified(false));
}

TEST(ColorInfo, H273) {
    color_info none;
    const auto u = none.to_h273();
    // Code 2 is H.273's own value for unspecified, so an empty object maps to 2 and not to 0.
    EXPECT_EQ(u.primaries, 2);
    EXPECT_EQ(u.transfer, 2);
    EXPECT_EQ(u.matrix, 2);
    // Internal primaries and matrix values 3 and 4 both become code 9. The way back works because
    // the transfers differ: 14 leads to 3, while 16 and 18 lead to 4.
    struct Case {
        int p, t, m;
        uint16_t hp, ht, hm;
    } cases[] = {
        {1, 1, 1, 6, 6, 6}, {2, 2, 2, 1, 1, 1}, {3, 3, 3, 9, 14, 9}, {4, 4, 4, 9, 18, 9}, {4, 5, 4, 9, 16, 9},
    };
    for (const auto& c : cases) {
        color_info x;
        x.set_primaries(c.p);
        x.set_transfer(c.t);
        x.set_matrix(c.m);
        const auto h = x.to_h273();
        EXPECT_EQ(h.primaries, c.hp);
        EXPECT_EQ(h.transfer, c.ht);
        EXPECT_EQ(h.matrix, c.hm);
        color_info back;
        back.from_h273(h.primaries, h.transfer, h.matrix);
        EXPECT_TRUE(back.equals(x)) << c.p << c.t << c.m;
    }
    color_info odd;
    odd.from_h273(9, 0, 9);  // no transfer: code 9 reads as BT.2020
    EXPECT_EQ(odd.primaries(), 3);
    odd.from_h273(9, 19, 9);  // above 18: no transfer
    EXPECT_EQ(odd.transfer(), 0);
    EXPECT_EQ(odd.matrix(), 3);
    // The same object is used again, so the primaries must fall from 3 to 0 here. Each conversion
    // replaces the earlier values even when the new code gives none.
    odd.from_h273(9, 6, 9);  // BT.601 transfer: code 9 means nothing
    EXPECT_EQ(odd.primaries(), 0);
    EXPECT_EQ(odd.transfer(), 1);
}
