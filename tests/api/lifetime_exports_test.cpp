/*
 * Checks that the version text stays one fixed pointer, and that the library's context lives until
 * as many destroys as successful initializes have run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "core/context/library_lifetime.h"
#include "core/context/vynlib_init.h"
#include "vyn.h"

TEST(VYNlib_version, one_pointer_with_a_fixed_text) {
    const char* first = VYNlib_version();
    // The copy is taken before the repeated calls, so the comparison after them also catches a
    // text rewritten in place behind an unchanged pointer.
    const std::string text = first;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(VYNlib_version(), first);
    EXPECT_EQ(std::string(first), text);
    EXPECT_TRUE(std::regex_match(text, std::regex(
        R"(VYN SDK LINUX \d\d:\d\d:\d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [1-9]\d? \d{4} 6\.3\.0\.2)")))
        << text;
}

TEST(VYNlib_initialize, counts_calls_until_the_matching_destroy) {
    if (!VYNlib_is_supported_CPU()) {
        EXPECT_FALSE(VYNlib_initialize());
        EXPECT_EQ(vyn::library_initialize_count(), 0u);
        return;
    }
    VYNlib_destroy();  // count 0: nothing
    EXPECT_TRUE(VYNlib_initialize());
    EXPECT_TRUE(VYNlib_initialize());
    VYNlib_destroy();
    EXPECT_TRUE(vynlib_init::context_alive());
    VYNlib_destroy();
    EXPECT_FALSE(vynlib_init::context_alive());

    // The surplus destroy must leave the count at 0; if it went below, the next initialize would
    // not bring the context back.
    VYNlib_destroy();
    EXPECT_TRUE(VYNlib_initialize());
    EXPECT_TRUE(vynlib_init::context_alive());
    VYNlib_destroy();
    EXPECT_FALSE(vynlib_init::context_alive());
    EXPECT_EQ(vyn::library_initialize_count(), 0u);
}
