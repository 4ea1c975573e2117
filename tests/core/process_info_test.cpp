/*
 * Checks small system helpers and the FNV-1a hash, comparing with values read straight from the
 * system or with fixed results.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>

#include "core/system/app_nap.h"
#include "core/system/fnv1a.h"
#include "core/system/process_info.h"

using namespace Processing::VYN::Config;

TEST(process_name, is_the_short_program_name_in_printable_ascii) {
    const std::string name = process_name();
    EXPECT_EQ(name, "core_process_info_test");
    const char* saved = program_invocation_short_name;
    // Replacement goes byte by byte: the accented letter is two bytes in UTF-8 and gives two
    // underscores, the tab gives one, hence cam__ra_x.
    char odd[] = "cam\xC3\xA9ra\tx";
    program_invocation_short_name = odd;
    EXPECT_EQ(process_name(), "cam__ra_x");
    // The global points at a local array until here, so it must be restored before the test
    // returns.
    program_invocation_short_name = const_cast<char*>(saved);
}

TEST(host_name, is_the_upper_cased_host_name) {
    char raw[256] = {};
    gethostname(raw, sizeof raw - 1);
    std::string want = raw;
    for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(host_name(), want);
    EXPECT_FALSE(host_name().empty());
}

TEST(key_supported, every_key_is_supported_here) {
    for (const char* key : {"vyn.tcp.send.enable", "vyn.rudp.send.enable", "vyn.rudp.recv.enable"})
        EXPECT_TRUE(key_supported(key)) << key;
}

TEST(os_at_least, compares_with_the_running_kernel) {
    EXPECT_TRUE(os_at_least(2, 6, 0));
    EXPECT_FALSE(os_at_least(999, 0, 0));
}

// The object is shared and counted: dropping first leaves second holding it, the end of the scope
// releases it, and a later get still yields one.
TEST(app_nap, lives_while_anyone_holds_it) {
    std::weak_ptr<app_nap> seen;
    {
        auto first = app_nap::get();
        auto second = app_nap::get();
        EXPECT_EQ(first, second);
        seen = first;
        first.reset();
        EXPECT_FALSE(seen.expired());
    }
    EXPECT_TRUE(seen.expired());
    auto again = app_nap::get();
    EXPECT_TRUE(again);
}

TEST(fnv1a32, standard_hash_and_empty_inputs) {
    EXPECT_EQ(fnv1a32("", fnv1a32_offset_basis), fnv1a32_offset_basis);
    // A length of zero or below reads nothing and returns the starting value unchanged, here 123.
    EXPECT_EQ(fnv1a32("a", 0, 123u), 123u);
    EXPECT_EQ(fnv1a32("a", -5, 123u), 123u);
    EXPECT_EQ(fnv1a32("a", fnv1a32_offset_basis), 0xE40C292Cu);
    EXPECT_EQ(fnv1a32("foobar", fnv1a32_offset_basis), 0xBF9CF968u);
    EXPECT_EQ(fnv1a32("foobar", 6, fnv1a32_offset_basis), 0xBF9CF968u);
}
