/*
 * Gives check_networks_apps lists of settings and looks at what it leaves in them. The list is
 * edited in place: entries that are disabled, unnamed or without a path that decodes to something
 * existing are removed, and the rest have path and args replaced by their decoded texts. The
 * result is false when no entry remains.
 */
#include "core/settings/networks_apps.h"

#include <gtest/gtest.h>

#include "core/encoding/base64.h"
#include "support/scoped_env.h"

using namespace Processing::VYN::Config;

namespace {
std::string b64(const std::string& s) { return base64_encode(s.data(), static_cast<int32_t>(s.size())); }
}  // namespace

TEST(check_networks_apps, keeps_usable_entries_with_decoded_texts) {
    scratch_folder folder;
    const std::string app = folder.write("app.bin", "x");
    // Three of the ten entries stay, in their order. In the last one the decoded path has a NUL
    // after the real file name: a C call would stop there and find app.bin, so the entry must be
    // dropped for the NUL itself.
    setting_list list = {
        {{"name", "kept"}, {"path", b64(app)}, {"args", b64("--flag value")}, {"enable", "true"}},
        {{"name", "disabled"}, {"path", b64(app)}, {"enable", "false"}},
        {{"name", "missing"}, {"path", b64(folder.path() + "nothing-here")}},
        {{"path", b64(app)}},
        {{"name", ""}, {"path", b64(app)}},
        {{"name", "no path"}},
        {{"name", "undecodable"}, {"path", "!!!!"}},
        {{"name", "bad args"}, {"path", b64(app)}, {"args", "=="}},
        {{"name", "no args"}, {"path", b64(app)}},
        {{"name", "nul"}, {"path", b64(app + std::string(1, '\0') + "x")}},
    };
    std::string text;
    ASSERT_TRUE(check_networks_apps(text, &list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].at("name"), "kept");
    EXPECT_EQ(list[0].at("path"), app);
    EXPECT_EQ(list[0].at("args"), "--flag value");
    EXPECT_EQ(list[1].at("name"), "bad args");
    EXPECT_EQ(list[1].at("args"), "==");  // decodes to no bytes: kept as it was
    EXPECT_EQ(list[2].at("name"), "no args");
    EXPECT_EQ(list[2].count("args"), 0u);
}

TEST(check_networks_apps, refuses_no_list_an_empty_list_and_a_list_that_keeps_nothing) {
    std::string text;
    EXPECT_FALSE(check_networks_apps(text, nullptr));
    setting_list empty;
    EXPECT_FALSE(check_networks_apps(text, &empty));
    // This path decodes properly but nothing exists there, so the list becomes empty and the call
    // fails.
    setting_list gone = {{{"name", "a"}, {"path", b64("/no/such/path/at/all")}}};
    EXPECT_FALSE(check_networks_apps(text, &gone));
}
