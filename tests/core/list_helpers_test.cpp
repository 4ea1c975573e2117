/*
 * Checks two ways of cutting text into items. split_list reads a comma-separated list as a person
 * writes it, with quotes, and drops empty items. split_on cuts at a given character and keeps
 * empty pieces.
 */
#include "core/settings/list_helpers.h"

#include <gtest/gtest.h>

using Processing::VYN::Config::split_list;
using Processing::VYN::Config::split_on;
using list = std::vector<std::string>;

TEST(split_list, items_quotes_and_blanks) {
    struct row {
        const char* text;
        list items;
    };
    // Blanks in front of an item are skipped and those behind it stay, so "a ,b" gives "a " and
    // "b". Quotes count only at the start of an item.
    const row rows[] = {
        {"a, b", {"a", "b"}},
        {"\"x,y\",z", {"x,y", "z"}},
        {" , ,a", {"a"}},
        {"a ,b", {"a ", "b"}},
        {"a b", {"a b"}},
        {"", {}},
        {",,,", {}},
        {"a,\"\",b", {"a", "b"}},
        {"a\"b,c", {"a\"b", "c"}},        // a quote inside an unquoted item stays
        {"\"unterminated, still", {"unterminated, still"}},
        {"  lead,trail  ", {"lead", "trail  "}},
    };
    for (const row& r : rows) EXPECT_EQ(split_list(r.text), r.items) << '[' << r.text << ']';
}

TEST(split_list, length_and_string_overloads_agree) {
    const std::string text = "one,two,three";
    // The first 7 characters are "one,two"; the rest must not be read.
    EXPECT_EQ(split_list(text.data(), 7), (list{"one", "two"}));
    EXPECT_EQ(split_list(text), (list{"one", "two", "three"}));
    EXPECT_TRUE(split_list(static_cast<const char*>(nullptr)).empty());
}

TEST(split_on, keeps_every_piece) {
    EXPECT_EQ(split_on("a,,b", ','), (list{"a", "", "b"}));
    EXPECT_EQ(split_on("a,", ','), (list{"a", ""}));
    EXPECT_EQ(split_on(",", ','), (list{"", ""}));
    EXPECT_EQ(split_on(" a ", ','), (list{" a "}));
    // An empty text gives no piece at all, although a single comma gives two empty ones.
    EXPECT_TRUE(split_on("", ',').empty());
}
