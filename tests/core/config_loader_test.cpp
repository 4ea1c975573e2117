/*
 * Checks where the configuration file is looked for, how its JSON becomes settings, and how
 * environment variables override them. The search takes the first candidate that can be opened,
 * whether or not its content is valid. Nested JSON objects are flattened into dotted keys, and
 * those same keys serve as the names of the environment variables. The tests change the process
 * environment through scoped objects, so the block a variable is set in matters.
 */
#include "core/config/config_loader.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "core/settings/key_registry.h"
#include "support/scoped_env.h"

using namespace Processing::VYN::Config;

namespace {

// Returns a marker for an absent key, so that a key that was rejected can't be mistaken for one
// stored with an empty text.
std::string held(const settings& store, const char* key) {
    auto it = store.values().find(key);
    return it == store.values().end() ? "<none>" : it->second.text;
}

// Builds the expected path from the user database, not from HOME. Trailing slashes are removed
// first, so a home of "/" gives "/.vyn/vyn-config.v1.json".
std::string home_config(uid_t uid) {
    const passwd* p = getpwuid(uid);
    std::string home = p && p->pw_dir ? p->pw_dir : "";
    while (!home.empty() && home.back() == '/') home.pop_back();
    return home + "/.vyn/vyn-config.v1.json";
}

}  // namespace

TEST(config_file_candidates, config_dir_first_then_the_users_homes) {
    scoped_env dir("VYN_CONFIG_DIR", "/some/folder///");
    scoped_env sudo("SUDO_UID", nullptr);
    const auto candidates = config_file_candidates();
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], "/some/folder/vyn-config.v1.json");
    EXPECT_EQ(candidates[1], home_config(geteuid()));
}

TEST(config_file_candidates, empty_config_dir_and_bad_sudo_uid_add_nothing) {
    scoped_env dir("VYN_CONFIG_DIR", "");
    // The number of home candidates is measured with SUDO_UID unset and then used as the baseline.
    // The lambda ends that setting before the next blocks make their own.
    const size_t own = [] {
        scoped_env sudo("SUDO_UID", nullptr);
        return config_file_candidates().size();
    }();
    {
        scoped_env sudo("SUDO_UID", "nobody");
        // "nobody" is not a number, so no candidate is added, not even one for user 0.
        EXPECT_EQ(config_file_candidates().size(), own);
    }
    {
        scoped_env sudo("SUDO_UID", "0");
        const auto candidates = config_file_candidates();
        // User 0 is a valid value and not a sign of a failed conversion, so it adds one candidate
        // at the end of the list.
        ASSERT_EQ(candidates.size(), own + 1);
        EXPECT_EQ(candidates.back(), home_config(0));
    }
}

// The result tells only whether the file could be opened. Malformed or empty content still returns
// true and leaves the settings without the key; only the missing file returns false.
TEST(load_file, strict_json_only_and_an_opened_file_counts_as_read) {
    scratch_folder folder;
    struct row {
        const char* name;
        std::string content;
        bool applies;
    };
    // The nested form and the flat key "vyn.log.enable" lead to the same setting. A byte order
    // mark, a comment, a trailing comma or an array as root makes the whole file count for
    // nothing.
    const row rows[] = {
        {"plain.json", R"({"vyn":{"log":{"enable":true}}})", true},
        {"bom.json", "\xEF\xBB\xBF{\"vyn\":{\"log\":{\"enable\":true}}}", false},
        {"comment.json", "{\"vyn\":{\"log\":{\"enable\":true}}} // note", false},
        {"block.json", "/* c */ {\"vyn\":{\"log\":{\"enable\":true}}}", false},
        {"comma.json", R"({"vyn":{"log":{"enable":true,}}})", false},
        {"root.json", R"([{"vyn.log.enable":true}])", false},
        {"spaces.json", "\n\t {\"vyn.log.enable\":true}  \n", true},
        {"empty.json", "", false},
    };
    for (const row& r : rows) {
        settings store;
        EXPECT_TRUE(load_file(store, folder.write(r.name, r.content))) << r.name;
        EXPECT_EQ(held(store, "vyn.log.enable"), r.applies ? "true" : "<none>") << r.name;
    }
    settings store;
    EXPECT_FALSE(load_file(store, folder.path() + "missing.json"));
}

TEST(load_file, deep_nesting_neither_crashes_nor_hides_the_other_members) {
    // A million levels would overflow the stack of a recursive parser.
    const size_t depth = 1000000;
    scratch_folder folder;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    settings valid;
    // The deep value belongs to an unrelated member that comes first, so the parser has to get
    // past it to reach the log level.
    ASSERT_TRUE(load_file(valid, folder.write("deep.json", "{\"x\":" + deep + ",\"vyn.log.level\":\"error\"}")));
    EXPECT_EQ(held(valid, "vyn.log.level"), "error");
    settings unclosed;
    ASSERT_TRUE(load_file(unclosed, folder.write("open.json", "{\"vyn.log.level\":\"error\",\"x\":" + std::string(depth, '['))));
    // The log level stands before the broken part, yet it isn't kept. A file with a syntax error
    // applies nothing, not the members read up to that point.
    EXPECT_TRUE(unclosed.values().empty());
}

TEST(load_first_file, an_invalid_first_file_stops_the_search) {
    scratch_folder folder;
    const std::string bad = folder.write("a/vyn-config.v1.json", "\xEF\xBB\xBF{\"vyn.log.level\":\"debug\"}");
    const std::string good = folder.write("b/vyn-config.v1.json", R"({"vyn.log.level":"error"})");
    settings stopped;
    // The path of the bad file is returned because it was opened. The valid second file is not
    // tried, whereas a missing first file is passed over.
    EXPECT_EQ(load_first_file(stopped, {bad, good}), bad);
    EXPECT_TRUE(stopped.values().empty());
    settings skipped;
    EXPECT_EQ(load_first_file(skipped, {folder.path() + "none/vyn-config.v1.json", good}), good);
    EXPECT_EQ(held(skipped, "vyn.log.level"), "error");
}

TEST(environment_overrides, none_set_gives_no_store) {
    // An override already present in the environment would make the checks below fail for the
    // wrong reason, so the test stops here and names the key.
    for (const auto& [key, value] : key_registry()) ASSERT_EQ(getenv(key.c_str()), nullptr) << key;
    EXPECT_EQ(environment_overrides(), nullptr);
    scoped_env empty("vyn.log.dir", "");
    // A variable set to an empty text counts as not set, so no store is created for it.
    EXPECT_EQ(environment_overrides(), nullptr);
}

TEST(environment_overrides, values_pass_the_same_rules_as_a_file) {
    struct row {
        const char* key;
        const char* value;
        const char* stored;
    };
    // Numbers are read from the front and stop at the first character that doesn't belong: "12abc"
    // gives 12 and "0x10" gives 0. No digits or a value too large rejects the entry. Booleans and
    // log levels must match in case, the machine name is trimmed, and the discovery list loses its
    // spaces and a port of 0. Metadata is kept unchanged.
    const row rows[] = {
        {"vyn.tcp.send.enable", "false", "false"},
        {"vyn.tcp.send.enable", "TRUE", "<none>"},
        {"vyn.tcp.send.enable", "1", "<none>"},
        {"vyn.multicast.send.ttl", "12abc", "12"},
        {"vyn.multicast.send.ttl", "0x10", "0"},
        {"vyn.multicast.send.ttl", " 7", "7"},
        {"vyn.multicast.send.ttl", "abc", "<none>"},
        {"vyn.multicast.send.ttl", "99999999999", "<none>"},
        {"vyn.machinename", "  studio  ", "studio"},
        {"vyn.log.level", "Info", "<none>"},
        {"vyn.networks.discovery", "127.0.0.1:5959, 10.0.0.2:0", "127.0.0.1:5959,10.0.0.2"},
        {"vyn.send.metadata", "<a x=\"1\"/>\t\\", "<a x=\"1\"/>\t\\"},
        {"vyn.networks.apps", "[{\"name\":\"x\"}]", "<none>"},
    };
    for (const row& r : rows) {
        scoped_env set(r.key, r.value);
        auto store = environment_overrides();
        // A rejected value may show as no store at all or as a store without the key; both count
        // as not stored.
        const std::string got = store ? held(*store, r.key) : "<none>";
        EXPECT_EQ(got, r.stored) << r.key << "=" << r.value;
        if (store) {
            EXPECT_TRUE(store->loaded());
        }
    }
}
