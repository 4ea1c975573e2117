// Mistakes in the settings are ignored as before and now said: once per
// process each, on the standard error and in the log, naming the key and where
// it came from.
#include "core/settings/setting_warnings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config/config_loader.h"
#include "core/settings/address_list_setting.h"
#include "core/settings/settings.h"
#include "send/sender/sender_config.h"
#include "send/video_compressor/tqc_settings.h"
#include "support/scoped_env.h"

using namespace Processing::VYN::Config;

namespace {

// Being local to the function, the folder is made at the first call. That lets the initialiser
// below use it before main runs, and the same folder then serves the tests until the process ends.
const scratch_folder& folder() {
    static const scratch_folder f;
    return f;
}

// File names are joined straight onto path(), which therefore has to end with a slash.
std::string config_path() { return folder().path() + "vyn-config.v1.json"; }

// The global store's sources, set before anything loads the settings: a file
// with three mistakes and one good key, and an environment with four mistakes.
// The log is on, into the scratch folder.
[[maybe_unused]] const bool sources_ready = [] {
    // The file mixes nested objects with dotted keys, and both forms name the same settings: the
    // nested "sned" entry is reported below as vyn.tcp.sned.enable.
    folder().write("vyn-config.v1.json",
                   R"({"vyn": {"tcp": {"sned": {"enable": false}}, "log": {"level": "off"}},
                       "vyn.multicast.send.ttl": "2", "vyn.unicast.send.enable": true,
                       "vyn.codec.h264.passthrough": false})");
    // The last argument lets setenv replace a value inherited from the shell, which could
    // otherwise change the warnings counted below. setenv copies its strings, so the pointers need
    // not outlive the calls.
    setenv("VYN_CONFIG_DIR", folder().path().c_str(), 1);
    setenv("vyn.log.enable", "true", 1);
    setenv("vyn.log.dir", folder().path().c_str(), 1);
    setenv("vyn.tcp.send.enable", "TRUE", 1);
    setenv("vyn.multicast.send.netmask", "", 1);
    setenv("vyn.rudp.recv.loopback", "yes", 1);
    setenv("vyn.embedded.send.max_copy_size", "lots", 1);
    setenv("vyn.tcp.recv.loopbak", "true", 1);
    setenv("vyn.networks.apps", "[]", 1);
    setenv("vyn.codec.tqc.passthrough", "false", 1);
    return true;
}();

// The log's name carries the process id, so only this run's log is read. If the file is missing
// the result is empty, and the counts made on it come out as 0 rather than the test stopping here.
std::string log_text() {
    std::ifstream in(folder().path() + "vyn_log_" + std::to_string(getpid()) + ".txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search moves on by one character after a hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

TEST(setting_warnings, file_and_environment_mistakes_are_said_once_and_ignored) {
    // The capture has to begin before the first call of settings::global() in the process, since
    // the store loads once and speaks while loading. The other tests make that call too, so this
    // one must stay ahead of them in the file.
    testing::internal::CaptureStderr();
    const settings& global = settings::global();
    // A second call must add nothing to the captured text.
    settings::global();
    const std::string said = testing::internal::GetCapturedStderr();

    const std::string file = "the configuration file " + config_path();
    // These are pieces to search for, not whole lines, so a warning may go on after the part given
    // here. The codec keys are correct in name and value; what is wrong is their source, since a
    // receiver reads them from its create call only.
    const std::string expected[] = {
        "unknown key \"vyn.tcp.sned.enable\" in " + file,
        "\"vyn.log.level\" in " + file + ": the value \"off\" is not accepted",
        "\"vyn.multicast.send.ttl\" in " + file + " must be an integer from -2147483648 to 2147483647, not a string",
        "the environment variable vyn.tcp.send.enable is \"TRUE\", not true or false",
        "the environment variable vyn.rudp.recv.loopback is \"yes\", not true or false",
        "the environment variable vyn.embedded.send.max_copy_size is \"lots\", not an integer",
        "the environment variable vyn.tcp.recv.loopbak names no setting",
        "the environment variable vyn.networks.apps is ignored: that setting is a list",
        "\"vyn.codec.h264.passthrough\" in " + file +
            " is not read: a receiver takes this key from the JSON text of its create call only",
        "the environment variable vyn.codec.tqc.passthrough is not read: a receiver takes this key from the JSON text "
        "of its create call only",
    };
    for (const std::string& e : expected) EXPECT_EQ(count_of(said, "vyn: settings: " + e), 1) << e << "\n" << said;
    // The total closes the gap left by the search above: a warning that is not in the table would
    // pass that loop but make this count exceed ten.
    EXPECT_EQ(count_of(said, "vyn: settings: "), int(std::size(expected))) << said;

    // Nothing changes: the mistakes leave the defaults, the good key applies.
    EXPECT_TRUE(global.get_bool("vyn.tcp.send.enable"));
    // The getters take a text such as "yes" for true, so false shows that the variable was dropped
    // and the default used, not converted.
    EXPECT_FALSE(global.get_bool("vyn.rudp.recv.loopback"));
    // The file's "2" is a string and is not turned into a number, so the setting stays at 1.
    EXPECT_EQ(global.get_int("vyn.multicast.send.ttl"), 1);
    EXPECT_EQ(global.get_int("vyn.embedded.send.max_copy_size"), 0);
    EXPECT_EQ(global.get_string("vyn.log.level"), "info");
    EXPECT_TRUE(global.get_bool("vyn.unicast.send.enable"));

    // The same warnings went to the log, at warning level.
    const std::string logged = log_text();
    // Log lines carry the same text behind their own tag instead of the prefix used on the
    // standard error. They can appear because the level "off" was refused and "info", which lets
    // warnings through, stayed in force.
    for (const std::string& e : expected) EXPECT_EQ(count_of(logged, "[vyn|settings] [warning] " + e), 1) << e;
}

// One faulty create text and its outcome. Here the warning is the full line without its prefix and
// line end, and it is compared for equality.
struct create_case {
    const char* json;
    const char* warning;
    // The setting read back afterwards, which need not be the key in the text: for the misspelt
    // "Enabel" it is the correctly spelt one.
    const char* key;
    const char* value;  // what the object's store gives: the default
};

TEST(setting_warnings, create_call_mistakes_are_said_once_and_the_defaults_apply) {
    settings::global();  // the global sources' warnings are not this test's
    // A whole number written as 2.0 is still no integer, and keys are reported in lower case
    // whatever their spelling. The broken text is 48 bytes long and closes two of its four
    // objects, so the error lies at byte 48, its very end. Its "enable": true was complete by then
    // and is dropped all the same. A new row needs a warning that no earlier test has caused, or
    // the first round will find silence.
    const create_case cases[] = {
        {R"({"vyn": {"tcp": {"send": {"enable": "false"}}}})",
         "\"vyn.tcp.send.enable\" in the JSON text of a create call must be true or false, not a string; it is ignored",
         "vyn.tcp.send.enable", "true"},
        {R"({"vyn.rudp.send.enable": 0})",
         "\"vyn.rudp.send.enable\" in the JSON text of a create call must be true or false, not an integer; it is ignored",
         "vyn.rudp.send.enable", "true"},
        {R"({"vyn.multicast.send.ttl": 2.0})",
         "\"vyn.multicast.send.ttl\" in the JSON text of a create call must be an integer from -2147483648 to "
         "2147483647, not a number that is not a 32-bit integer; it is ignored",
         "vyn.multicast.send.ttl", "1"},
        {R"({"vyn.send.metadata": ["<a/>"]})",
         "\"vyn.send.metadata\" in the JSON text of a create call must be a string, not an array; it is ignored", "vyn.send.metadata",
         ""},
        {R"({"VYN": {"Unicast": {"Send": {"Enabel": true}}}})",
         "unknown key \"vyn.unicast.send.enabel\" in the JSON text of a create call; it is ignored", "vyn.unicast.send.enable",
         "true"},
        {R"({"vyn": {"multicast": {"send": {"enable": true}})",
         "the JSON text of a create call is not valid JSON (Missing a comma or '}' after an object member. at byte 48); none of it applies",
         "vyn.multicast.send.enable", "false"},
        {R"(["vyn.multicast.send.enable"])", "the JSON text of a create call is not a JSON object; none of it applies",
         "vyn.multicast.send.enable", "false"},
        {R"({"vyn.log.level": "Info"})",
         "\"vyn.log.level\" in the JSON text of a create call: the value \"Info\" is not accepted; it is ignored", "vyn.log.level",
         "info"},
    };
    for (const create_case& c : cases) {
        // The second round builds a new store from the same text and must be silent, which shows
        // that the memory of what was said belongs to the process and not to the store.
        for (int time = 0; time < 2; ++time) {
            testing::internal::CaptureStderr();
            settings store(c.json);
            const std::string said = testing::internal::GetCapturedStderr();
            // get_string also gives booleans and integers as text, so one column serves settings
            // of each type.
            EXPECT_EQ(store.get_string(c.key), c.value) << c.json;
            EXPECT_EQ(said, time == 0 ? "vyn: settings: " + std::string(c.warning) + "\n" : "") << c.json;
        }
    }
}

struct reader_case {
    const char* json;
    // Runs the code that uses the setting, because several of these warnings arise when a value is
    // used and not when the text is loaded.
    void (*read)(const settings& store);
    const char* warning;  // after "vyn: settings: "
};

void read_tqc(const settings& store) { Processing::VYN::Codecs::read_tqc_settings(store); }
void read_sender(const settings& store) { vyn::reference::send::read_sender_config(store, nullptr, false); }
void read_subnets(const settings& store) {
    EXPECT_EQ(address_list_setting(store, "vyn.multicast.recv.subnets").size(), 1u) << "the good item stays";
}
// For rows whose warning is already said while the store is built.
void read_nothing(const settings&) {}

// Values used otherwise than given, or not read at all, are kept as before and
// said once, however often they are read, naming the key and where it came from.
TEST(setting_warnings, values_used_otherwise_than_given_are_said_once) {
    settings::global();
    const reader_case cases[] = {
        {R"({"vyn.codec.tqc.quality": 1000})", read_tqc,
         "\"vyn.codec.tqc.quality\" in the JSON text of a create call: 1000 is outside 10 to 500; 500 is used"},
        {R"({"vyn.codec.tqc.quality": 0})", read_tqc,
         "\"vyn.codec.tqc.quality\" in the JSON text of a create call: 0 is outside 10 to 500; 10 is used"},
        {R"({"vyn.codec.tqc.mode": "4:1:1"})", read_tqc,
         "\"vyn.codec.tqc.mode\" in the JSON text of a create call: \"4:1:1\" is not auto, 4:2:0, 4:2:2 or 4:4:4; "
         "auto is used"},
        {R"({"vyn.multicast.send.enable": true, "vyn.multicast.send.netprefix": "10.0.0.0"})", read_sender,
         "\"vyn.multicast.send.netprefix\" in the JSON text of a create call: \"10.0.0.0\" with "
         "vyn.multicast.send.netmask \"255.255.0.0\" (from the default) is not an IPv4 multicast network with a "
         "contiguous mask; the sender takes its groups from 239.255.0.0 with 255.255.0.0 instead"},
        {R"({"vyn.multicast.send.enable": true, "vyn.multicast.send.netmask": "255.0.255.0"})", read_sender,
         "\"vyn.multicast.send.netprefix\" in the default: \"239.255.0.0\" with vyn.multicast.send.netmask "
         "\"255.0.255.0\" (from the JSON text of a create call) is not an IPv4 multicast network with a contiguous "
         "mask; the sender takes its groups from 239.255.0.0 with 255.255.0.0 instead"},
        {R"({"vyn.multicast.recv.subnets": ["10.1.0.0/255.255.0.0", "10.2.0.0/16"]})", read_subnets,
         "\"vyn.multicast.recv.subnets\" in the JSON text of a create call: \"10.1.0.0/255.255.0.0\" is not an IPv4 "
         "address with an optional prefix length (write the mask as its length, such as /24); it is ignored"},
        {R"({"vyn": {"log": {"level": "debug"}}})", read_nothing,
         "\"vyn.log.level\" in the JSON text of a create call is not read: the log is one for the whole process and "
         "takes this key from the environment or the configuration file only"},
        {R"({"vyn.networks.discovery": "no-such-host.invalid:5959, 10.0.0.1"})", read_nothing,
         "the discovery server \"no-such-host.invalid\" in vyn.networks.discovery cannot be resolved to an IPv4 "
         "address; it is left out"},
    };
    for (const reader_case& c : cases) {
        // One capture spans both rounds, so the single line expected below also proves that the
        // second reading was silent.
        testing::internal::CaptureStderr();
        for (int time = 0; time < 2; ++time) {
            settings store(c.json);
            c.read(store);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "vyn: settings: " + std::string(c.warning) + "\n") << c.json;
    }
}

// A VYN_CONFIG_DIR that cannot hold the file is passed over and said.
TEST(setting_warnings, an_unusable_configuration_folder_is_said) {
    settings::global();
    // An ordinary file, whose path is then given where a folder is wanted.
    const std::string file = folder().write("not-a-folder", "{}");
    const std::string missing = folder().path() + "missing";
    const std::pair<std::string, std::string> cases[] = {
        {missing, "VYN_CONFIG_DIR names \"" + missing + "\", which does not exist"},
        {file, "VYN_CONFIG_DIR names \"" + file + "\", which is not a folder"},
    };
    for (const auto& [dir, warning] : cases) {
        scoped_env named("VYN_CONFIG_DIR", dir.c_str());
        // A separate store is filled here because the global one has been loaded already and would
        // not look at the changed variable.
        settings store;
        testing::internal::CaptureStderr();
        load_global(store);
        say_setting_warnings();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "vyn: settings: " + warning +
                            "; the configuration file is looked for in the other folders only\n");
    }
}

TEST(setting_warnings, a_file_that_is_not_json_is_named) {
    // The text after the first three bytes is valid JSON. Those bytes are a UTF-8 byte order mark,
    // which the parser does not skip, so the whole file is refused.
    const std::string path = folder().write("broken.json", "\xEF\xBB\xBF{\"vyn.log.enable\": true}");
    settings store;
    testing::internal::CaptureStderr();
    // True means that the file was found and read, not that it gave settings: the store is still
    // empty at the end.
    EXPECT_TRUE(load_file(store, path));
    say_setting_warnings();
    const std::string said = testing::internal::GetCapturedStderr();
    // A result of 0 means that the text begins this way; the parser's own reason after it is left
    // open.
    EXPECT_EQ(said.find("vyn: settings: the configuration file " + path + " is not valid JSON"), 0u) << said;
    EXPECT_TRUE(store.values().empty());
}

// A mistake quotes what it was given, which may be of any length: each
// warning is cut to its start and its end, whole characters only, so that
// the most warnings said stay small too. (Before the flood below, which
// leaves no room for more.)
TEST(setting_warnings, long_mistakes_are_said_cut_short) {
    settings::global();
    // The shift makes 1048576 characters, far beyond what a warning may hold.
    const std::string long_key = "vyn.long." + std::string(1 << 20, 'k');
    // Three-byte characters, so that both cuts fall inside one.
    std::string euros = "vyn.";
    for (int i = 0; i < 1000; ++i) euros += "\xE2\x82\xAC";
    // What must be left of the message at either side of the cut.
    struct long_case {
        std::string json;
        std::string starts, ends;
    };
    const long_case cases[] = {
        {"{\"" + long_key + "\": 1}", "unknown key \"vyn.long.kkk",
         "kkk\" in the JSON text of a create call; it is ignored"},
        {"{\"vyn.log.level\": \"" + std::string(1 << 20, 'v') + "\"}",
         "\"vyn.log.level\" in the JSON text of a create call: the value \"vvv",
         "vvv\" is not accepted; it is ignored"},
        {"{\"" + euros + "\": 1}", "unknown key \"vyn.\xE2\x82\xAC",
         "\xE2\x82\xAC\" in the JSON text of a create call; it is ignored"},
    };
    for (const long_case& c : cases) {
        testing::internal::CaptureStderr();
        settings store(c.json.c_str());
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string prefix = "vyn: settings: ";
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the beginning and does not scan the text.
        ASSERT_EQ(said.rfind(prefix + c.starts, 0), 0u) << said.substr(0, 200);
        // The message itself may take 512 bytes; the 15 of the prefix and the line end come on
        // top, 528 in all.
        EXPECT_LE(said.size(), prefix.size() + 512 + 1) << said.substr(0, 200);
        // Without this check a short text would make the unsigned subtraction below wrap round,
        // and substr would throw.
        ASSERT_GE(said.size(), c.ends.size() + 1);
        EXPECT_EQ(said.substr(said.size() - c.ends.size() - 1), c.ends + "\n");
        EXPECT_NE(said.find(" [...] "), std::string::npos);
        // No character is split: every lead byte has its continuation bytes.
        for (size_t i = 0; i < said.size(); ++i) {
            // Where char is signed, a byte such as 0xE2 is negative and would pass for plain ASCII
            // without the cast.
            const unsigned char b = static_cast<unsigned char>(said[i]);
            if (b < 0x80) continue;
            // The euro sign is the only character outside ASCII in these texts, so a continuation
            // byte left alone by a cut fails here.
            ASSERT_EQ(b, 0xE2) << "at " << i;
            ASSERT_EQ(said.compare(i, 3, "\xE2\x82\xAC"), 0) << "at " << i;
            // Together with the loop's own step this moves past the three bytes of the character.
            i += 2;
        }
    }
}

TEST(setting_warnings, a_flood_of_mistakes_stops_after_a_last_note) {
    settings::global();
    std::string json = "{";
    // The number makes each key different; a repeated key would be said once and never reach the
    // limit.
    for (int i = 0; i < 200; ++i) {
        if (i) json += ',';
        json += "\"vyn.flood.key" + std::to_string(i) + "\": 1";
    }
    json += "}";
    testing::internal::CaptureStderr();
    settings store(json.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    // The limit holds for the process and earlier tests have used part of it, so the count here is
    // an upper bound and not an exact number. A test that expects a warning has to stand above
    // this one.
    EXPECT_LE(count_of(said, "vyn: settings: "), 64);
    EXPECT_EQ(count_of(said, "further mistakes in the settings are ignored without a word"), 1);
}

}  // namespace
