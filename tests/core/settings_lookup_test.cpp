// The whole lookup order in one process: a configuration file, environment
// variables and per-object JSON texts. The file and the environment are set
// up before anything reads the settings, since the global store loads once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "core/encoding/base64.h"
#include "core/settings/key_registry.h"
#include "core/settings/settings.h"
#include "core/system/process_info.h"
#include "support/scoped_env.h"

using namespace Processing::VYN::Config;

namespace {

// The constructor runs while the static object is set up, before main and so before a test can
// load the global store. The folder is a member and therefore exists when the body starts; it
// lives as long as the process, so tests can compare paths with it.
struct process_configuration {
    scratch_folder folder;
    process_configuration() {
        // Application paths are given in base64 and decoded by the store, which is why a later
        // test finds the plain folder path again.
        const std::string apps_path = base64_encode(folder.path().data(), static_cast<int32_t>(folder.path().size()));
        // The values differ from the defaults, for instance quality 80 against 100 and passthrough
        // false against true, so a test can tell from the result which source answered.
        folder.write("vyn-config.v1.json", R"json({
            "vyn": {
                "log": {"level": "error", "enable": true},
                "tcp": {"send": {"enable": false}},
                "multicast": {"send": {"ttl": 4}},
                "codec": {"h264": {"passthrough": false}, "tqc": {"quality": 80}},
                "groups": {"send": ["f1", "f2"]}
            },
            "vyn.machinename": "file(host)",
            "vyn.networks.apps": [{"name": "cam", "path": ")json" + apps_path + R"json("}]
        })json");
        setenv("VYN_CONFIG_DIR", folder.path().c_str(), 1);
        // The level competes with the file's "error", and h265 is set here alone while h264 is set
        // in the file alone. That way each source can be checked for staying out of local lookups.
        setenv("vyn.log.level", "warning", 1);
        setenv("vyn.codec.h265.passthrough", "false", 1);
        setenv("vyn.multicast.send.ttl", "abc", 1);
        setenv("vyn.networks.apps", "[]", 1);
    }
} const configured;

}  // namespace

TEST(settings_lookup, environment_overrides_the_file_which_overrides_defaults) {
    const settings& global = settings::global();
    EXPECT_TRUE(global.loaded());
    EXPECT_EQ(global.file_path(), configured.folder.path() + "vyn-config.v1.json");
    EXPECT_EQ(global.get_string("vyn.log.level"), "warning");
    EXPECT_TRUE(global.get_bool("vyn.log.enable"));
    EXPECT_FALSE(global.get_bool("vyn.tcp.send.enable"));
    EXPECT_EQ(global.get_int("vyn.multicast.send.ttl"), 4);  // the environment's "abc" was ignored
    // A list of strings read as a single text comes out joined by commas.
    EXPECT_EQ(global.get_string("vyn.groups.send"), "f1,f2");
    EXPECT_EQ(global.get_string("vyn.multicast.send.netprefix"), "239.255.0.0");
    // The name from the file loses its parentheses and is put in upper case.
    EXPECT_EQ(machine_name(), "FILEHOST");
}

TEST(settings_lookup, object_json_overrides_both) {
    auto object = settings::from_json(R"({"vyn":{"tcp":{"send":{"enable":true}},"log":{"level":"debug"}}})");
    EXPECT_TRUE(object->loaded());
    EXPECT_TRUE(object->get_bool("vyn.tcp.send.enable"));
    EXPECT_EQ(object->get_string("vyn.log.level"), "debug");
    EXPECT_EQ(object->get_int("vyn.multicast.send.ttl"), 4);  // not its own: from the file
    // The object's own values stay in the object; the global store still has what the file said.
    EXPECT_FALSE(settings::global().get_bool("vyn.tcp.send.enable"));
    auto named = settings::from_json(R"json({"vyn":{"machinename":"studio(2)"}})json");
    EXPECT_EQ(machine_name(*named), "STUDIO2");
}

TEST(settings_lookup, local_codec_keys_are_reached_by_object_json_only) {
    const settings& global = settings::global();
    // The file set h264 and the environment set h265; neither reaches a local lookup.
    EXPECT_FALSE(global.get_bool("vyn.codec.h264.passthrough"));
    EXPECT_FALSE(global.get_bool("vyn.codec.h265.passthrough"));
    // A local lookup asks the object's own JSON and then goes straight to the default. The global
    // store has no such JSON, so it gives true here although its ordinary lookup above gave false.
    EXPECT_TRUE(global.get_bool_local("vyn.codec.h264.passthrough"));
    EXPECT_TRUE(global.get_bool_local("vyn.codec.h265.passthrough"));
    // A null text gives a usable store with nothing of its own: ordinary lookups go on to the
    // global sources, and local ones to the defaults.
    auto plain = settings::from_json(nullptr);
    EXPECT_FALSE(plain->loaded());
    EXPECT_TRUE(plain->get_bool_local("vyn.codec.h264.passthrough"));
    EXPECT_TRUE(plain->get_bool_local("vyn.codec.h265.passthrough"));
    auto own = settings::from_json(R"({"vyn.codec.h265.passthrough":false,"vyn.codec.tqc.new_format_passthrough":true})");
    EXPECT_FALSE(own->get_bool_local("vyn.codec.h265.passthrough"));
    EXPECT_TRUE(own->get_bool_local("vyn.codec.tqc.new_format_passthrough"));
    // A local lookup of a non-codec key skips the file as well.
    EXPECT_EQ(plain->get_int_local("vyn.codec.tqc.quality"), 100);
    EXPECT_EQ(plain->get_int("vyn.codec.tqc.quality"), 80);
    EXPECT_EQ(plain->get_string_local("vyn.log.level"), "info");
}

TEST(settings_lookup, text_conversions_of_the_getters) {
    struct row {
        const char* text;
        int as_int;
        bool as_bool;
    };
    // The number is read from the start of the text as far as it goes, so "12abc" is 12 and a
    // leading blank is skipped. One that does not fit, such as 99999999999, becomes 0 and is not
    // held to the largest value. Only the exact text "false" is false, so "False" and "0" are
    // true.
    const row rows[] = {{"12abc", 12, true}, {"abc", 0, true},  {"99999999999", 0, true}, {" 7", 7, true},
                        {"False", 0, true},  {"0", 0, true},    {"false", 0, false},      {"-3", -3, true}};
    for (const row& r : rows) {
        // This key holds free text, so the rows reach the getters unchecked. They are pasted into
        // the JSON without escaping and must not contain quotes or backslashes.
        const std::string json = std::string(R"({"vyn.log.dir":")") + r.text + "\"}";
        auto store = settings::from_json(json.c_str());
        EXPECT_EQ(store->get_int("vyn.log.dir"), r.as_int) << r.text;
        EXPECT_EQ(store->get_bool("vyn.log.dir"), r.as_bool) << r.text;
    }
}

TEST(settings_lookup, unregistered_keys_and_unparsable_texts) {
    const settings& global = settings::global();
    EXPECT_EQ(global.get_string("vyn.no.such.key"), "");
    EXPECT_EQ(global.get_int("vyn.no.such.key"), 0);
    EXPECT_TRUE(global.get_bool("vyn.no.such.key"));
    EXPECT_TRUE(global.get_list("vyn.no.such.key").empty());
    EXPECT_EQ(global.lookup("vyn.no.such.key").type, setting_type::none);
    // registry_value gives the built-in default and looks at none of the sources.
    EXPECT_EQ(settings::registry_value("vyn.multicast.send.netmask"), "255.255.0.0");
    EXPECT_EQ(settings::registry_value("vyn.no.such.key"), "");

    auto broken = settings::from_json("{\"vyn.log.level\":\"debug\",}");
    // loaded() tells that a text was given, not that it was valid. The trailing comma spoils the
    // whole text, so even the level before it is lost.
    EXPECT_TRUE(broken->loaded());
    EXPECT_TRUE(broken->values().empty());
    EXPECT_EQ(broken->get_string("vyn.log.level"), "warning");  // the global value
    auto empty = settings::from_json("");
    EXPECT_FALSE(empty->loaded());
}

TEST(settings_lookup, empty_string_does_not_hide_but_blanks_do) {
    auto empty = settings::from_json(R"({"vyn.machinename":""})");
    EXPECT_EQ(empty->get_string("vyn.machinename"), "file(host)");
    // Blanks count as a value: they hide the name from the file, and are trimmed away only when it
    // is read.
    auto blanks = settings::from_json(R"({"vyn.machinename":"   "})");
    EXPECT_EQ(blanks->get_string("vyn.machinename"), "");
}

TEST(settings_lookup, application_lists_come_from_the_object_or_the_file) {
    const settings& global = settings::global();
    const setting_list& from_file = global.get_list("vyn.networks.apps");
    ASSERT_EQ(from_file.size(), 1u);
    EXPECT_EQ(from_file[0].at("name"), "cam");
    EXPECT_EQ(from_file[0].at("path"), configured.folder.path());  // decoded

    auto inherits = settings::from_json(R"({"vyn.log.level":"debug"})");
    // The addresses are compared because an object without a list of its own hands out the global
    // store's list itself, not a copy.
    EXPECT_EQ(&inherits->get_list("vyn.networks.apps"), &from_file);

    const std::string own_json = R"({"vyn.networks.apps":[{"name":"a","path":"L3RtcA=="},{"name":"b","path":"L3RtcA==","enable":false}]})";
    auto own = settings::from_json(own_json.c_str());
    // The object's list replaces the file's instead of adding to it, and the entry with enable set
    // to false is left out, so one of the two remains.
    const setting_list& list = own->get_list("vyn.networks.apps");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("name"), "a");

    auto refused = settings::from_json(R"({"vyn.networks.apps":[{"name":"gone","path":"L25vL3N1Y2g="}]})");
    // The only entry is refused, and a list left with no entries counts as not given, so the
    // file's list shows through.
    EXPECT_EQ(&refused->get_list("vyn.networks.apps"), &from_file);
}

// Both counts are fixed on purpose: whoever adds or removes a key has to change them here, and
// decide whether the key is local.
TEST(key_registry, holds_the_41_keys_seven_of_them_local) {
    EXPECT_EQ(key_registry().size(), 41u);
    int local = 0;
    for (const auto& [key, value] : key_registry()) {
        EXPECT_NE(value.type, setting_type::none) << key;
        local += key_is_local(key);
    }
    EXPECT_EQ(local, 7);
    EXPECT_EQ(key_registry().at("vyn.networks.apps").type, setting_type::list);
}

TEST(settings_lookup, stores_are_read_from_many_threads_at_once) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    // Eight threads each build 200 stores of their own while sharing the global one. The two
    // expected levels differ, so a value that crossed from one store to the other would be
    // counted. The threads use the counter by reference, so they must be joined before it is read
    // and goes away.
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto store = settings::from_json(R"({"vyn.log.level":"critical"})");
                if (store->get_string("vyn.log.level") != "critical") ++wrong;
                if (settings::global().get_string("vyn.log.level") != "warning") ++wrong;
            }
        });
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
