/*
 * Checks the layout of the version text, as built in and from given date and time strings, and
 * that the detected processor feature bits agree.
 */
#include "core/cpu/cpu_features.h"
#include "core/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

TEST(Version, TextHasTheDocumentedForm) {
    const std::string v = vyn::version_text();
    EXPECT_TRUE(std::regex_match(v, std::regex(R"(VYN SDK LINUX \d\d:\d\d:\d\d [A-Z][a-z]{2} [1-9]\d? \d{4} 6\.3\.0\.2)")))
        << v;
    EXPECT_EQ(vyn::version_text(), vyn::version_text());
}

// The compiler's date text pads a one-digit day with a blank, which must not show up as a double
// blank in the result.
TEST(Version, SingleDigitDaysUseSingleBlanks) {
    char out[96];
    vyn::format_version_text(out, sizeof out, "Dec  5 2026", "07:08:09");
    EXPECT_STREQ(out, "VYN SDK LINUX 07:08:09 Dec 5 2026 6.3.0.2");
    vyn::format_version_text(out, sizeof out, "Jan 15 2027", "23:59:00");
    EXPECT_STREQ(out, "VYN SDK LINUX 23:59:00 Jan 15 2027 6.3.0.2");
}

TEST(Cpu, FeaturesAreConsistent) {
    const uint32_t f = vyn::cpu::detect();
    // A processor with AVX2 also has SSE4.1, but not the other way round.
    if (f & vyn::cpu::avx2) {
        EXPECT_TRUE(f & vyn::cpu::sse41);
    }
    EXPECT_EQ(vyn::cpu::supported(), (f & vyn::cpu::vector_unit) != 0);
}
