/*
 * Checks opening a shared library from a list of names, looking up symbols and closing it,
 * including calls made while nothing is loaded.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/dynlib/dynamic_library.h"

namespace {
const char* const missing = "libvyn-no-such-library.so.0";
const char* const present = "libm.so.6";
}  // namespace

TEST(DynamicLibrary, FirstCandidateThatLoadsWins) {
    // The missing name and the null entry are passed over, so the third candidate is the one
    // loaded.
    const char* candidates[] = {missing, nullptr, present};
    dynamic_library lib;
    lib.open(candidates, 3);
    ASSERT_TRUE(lib.loaded());
    EXPECT_EQ(lib.name(), present);
    auto* cosine = reinterpret_cast<double (*)(double)>(lib.symbol("cos"));
    ASSERT_NE(cosine, nullptr);
    // Calling the function shows that the address is usable, not merely non-null.
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(lib.symbol("vyn_no_such_symbol"), nullptr);
    EXPECT_TRUE(lib.close());
    // Close reports whether a library was open, so the second call returns false.
    EXPECT_FALSE(lib.close());
    EXPECT_EQ(lib.symbol("cos"), nullptr);
}

TEST(DynamicLibrary, NothingLoads) {
    dynamic_library lib;
    EXPECT_EQ(lib.symbol("cos"), nullptr);  // never opened
    const char* candidates[] = {missing, nullptr};
    lib.open(candidates, 2);
    EXPECT_FALSE(lib.loaded());
    EXPECT_EQ(lib.name(), "");
    EXPECT_EQ(lib.symbol("cos"), nullptr);
    lib.open(candidates, 0);
    // A null list must not be read, even with a count of 5.
    lib.open(nullptr, 5);
    EXPECT_FALSE(lib.close());
}
