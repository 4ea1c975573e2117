// The find instance's name filter over names a peer chose.
#include "discovery/source_name_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "core/names/name_builder.h"

using vyn::reference::mdns::source_name_filter;

TEST(SourceNameFilter, MatchesWholeNamesAndFiltersNothingWithoutAPattern) {
    struct row {
        const char* pattern;
        const char* name;
        bool kept;
    };
    for (const row& r : {row{"", "STUDIO (cam)", true}, row{"cam", "STUDIO (cam)", false},
                         row{".*\\(cam\\)", "STUDIO (cam)", true}, row{"(cam", "STUDIO (cam)", true}}) {
        EXPECT_EQ(source_name_filter(r.pattern).keep(r.name), r.kept) << r.pattern << " / " << r.name;
    }
}

// The matcher recurses once per character: a name of megabytes, which a
// peer's announcement may carry, overflowed the stack. No sender names
// itself past the longest source name, so such a name is not listed at all.
TEST(SourceNameFilter, NamesLongerThanASourceNameAreNeitherMatchedNorListed) {
    const std::string longest = "M (" + std::string(max_source_name_bytes - 4, 'x') + ")";
    ASSERT_EQ(longest.size(), max_source_name_bytes);
    const std::string too_long = longest + "y";
    const std::string huge(8u << 20, 'x');
    for (const char* pattern : {"", ".*", "M \\(x*\\)"}) {
        const source_name_filter filter(pattern);
        EXPECT_TRUE(filter.keep(longest)) << pattern;
        EXPECT_FALSE(filter.keep(too_long)) << pattern;
        EXPECT_FALSE(filter.keep(huge)) << pattern;
    }
}
