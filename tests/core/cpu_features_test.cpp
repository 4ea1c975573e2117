/*
 * Checks how a text mask narrows a set of processor feature bits, and that the detected bits are
 * consistent with each other.
 */
#include "core/cpu/cpu_features.h"

#include <gtest/gtest.h>

namespace {

using vyn::cpu::apply_mask;

// A valid number is combined with the features bit by bit, so 9 keeps bits 0 and 3 of 0xF. Text
// that is not entirely a number, is negative or overflows leaves all features on.
TEST(CpuMask, OnlyAWholeNumberRestricts) {
    constexpr uint32_t all = 0xF;
    const struct {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {nullptr, all},  // not set
        {"", all},       // set but empty: a script's unset variable, not a request for portable paths
        {"0", 0},        {"9", 9},        {"0x1", 1},   {" 8", 8},
        {"avx2", all},   {"3x", all},     {"-1", all},  {"99999999999999999999999", all},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_mask(all, c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST(CpuFeatures, WiderUnitsImplyNarrowerOnes) {
    using namespace vyn::cpu;
    const uint32_t f = detect();
    // Each check applies only where the wider unit is present, so the test holds on any processor.
    if (f & avx512) EXPECT_TRUE(f & avx2);
    if (f & avx2) EXPECT_TRUE(f & sse41);
    if (f & (sse41 | neon)) EXPECT_TRUE(f & vector_unit);
}

}  // namespace
