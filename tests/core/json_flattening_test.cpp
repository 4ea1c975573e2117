/*
 * Feeds JSON texts to the settings merge and looks at what the store holds afterwards. Nested
 * member names are joined with dots into one lower-case key, and a value is kept when the key is
 * known and the value fits its type. Text, numbers and booleans are held as text with a type
 * beside it, while a list of objects lives in a separate table that the value points into by
 * index. The tests start from a fresh store, so a missing key means that the merge refused it.
 */
#include "core/config/json_flattening.h"

#include <gtest/gtest.h>

using namespace Processing::VYN::Config;

namespace {

// The text a store holds for a key, or "<none>".
std::string held(const settings& store, const char* key) {
    auto it = store.values().find(key);
    return it == store.values().end() ? "<none>" : it->second.text;
}

// The result of the merge is not returned; a refused text shows as an empty store.
std::unique_ptr<settings> flattened(const char* json) {
    auto store = std::make_unique<settings>();
    merge_json_text(*store, json);
    return store;
}

}  // namespace

TEST(flatten_json, nested_names_are_lower_cased_values_keep_their_case) {
    auto s = flattened(R"({"VYN":{"Log":{"Enable":true,"Level":"debug"}}})");
    EXPECT_EQ(held(*s, "vyn.log.enable"), "true");
    EXPECT_EQ(held(*s, "vyn.log.level"), "debug");
    EXPECT_EQ(s->values().at("vyn.log.enable").type, setting_type::boolean);
    auto kept = flattened(R"({"vyn":{"machinename":"Studio A"}})");
    EXPECT_EQ(held(*kept, "vyn.machinename"), "Studio A");
}

TEST(flatten_json, dotted_and_nested_names_meet_and_the_later_one_wins) {
    // Root members are taken in the order of the text, so the nested false comes after the dotted
    // true and replaces it. The next check swaps the two.
    EXPECT_EQ(held(*flattened(R"({"vyn.log.enable":true,"vyn":{"log":{"enable":false}}})"), "vyn.log.enable"), "false");
    EXPECT_EQ(held(*flattened(R"({"vyn":{"log":{"enable":false}},"vyn.log.enable":true})"), "vyn.log.enable"), "true");
    EXPECT_EQ(held(*flattened(R"({"vyn":{"log.enable":true}})"), "vyn.log.enable"), "true");
    // Within one root member the deeper name is reached later (breadth first).
    EXPECT_EQ(held(*flattened(R"({"vyn":{"log":{"enable":true},"log.enable":false}})"), "vyn.log.enable"), "true");
}

TEST(flatten_json, values_must_have_the_key_type) {
    struct row {
        const char* json;
        const char* key;
        const char* want;
    };
    // An integer key wants a plain integer within 32 signed bits: 2.0 and 1e1 are refused although
    // their values are whole, and 3000000000 is above 2147483647. The log level is matched with
    // its case, so "Info" fails here while "debug" and "error" pass in other tests.
    const row rows[] = {
        {R"({"vyn.log.enable":"true"})", "vyn.log.enable", "<none>"},
        {R"({"vyn.log.enable":1})", "vyn.log.enable", "<none>"},
        {R"({"vyn.multicast.send.ttl":2.0})", "vyn.multicast.send.ttl", "<none>"},
        {R"({"vyn.multicast.send.ttl":3000000000})", "vyn.multicast.send.ttl", "<none>"},
        {R"({"vyn.multicast.send.ttl":1e1})", "vyn.multicast.send.ttl", "<none>"},
        {R"({"vyn.multicast.send.ttl":-1})", "vyn.multicast.send.ttl", "-1"},
        {R"({"vyn.multicast.send.ttl":-2147483648})", "vyn.multicast.send.ttl", "-2147483648"},
        {R"({"vyn.multicast.send.ttl":"5"})", "vyn.multicast.send.ttl", "<none>"},
        {R"({"vyn.log.level":true})", "vyn.log.level", "<none>"},
        {R"({"vyn.log.level":"off"})", "vyn.log.level", "<none>"},
        {R"({"vyn.log.level":"Info"})", "vyn.log.level", "<none>"},
        {R"({"vyn.send.metadata":["a","b"]})", "vyn.send.metadata", "<none>"},
        {R"({"vyn.log.dir":null})", "vyn.log.dir", "<none>"},
        {R"({"vyn.log.dir":""})", "vyn.log.dir", "<none>"},
        {R"({"vyn.unknown.key":"x"})", "vyn.unknown.key", "<none>"},
        {R"({"vyn.tcp":{"send":{}}})", "vyn.tcp.send", "<none>"},
    };
    for (const row& r : rows) EXPECT_EQ(held(*flattened(r.json), r.key), r.want) << r.json;
}

TEST(flatten_json, arrays_join_for_list_allowed_keys) {
    auto s = flattened(R"({"vyn.groups.send":["a","b,c",5,"",{"x":1}],"vyn.networks.ips":[1,2]})");
    // The number, the empty string and the object are left out. The item with a comma is put in
    // quotes, so that it does not fall apart when the joined text is split again.
    EXPECT_EQ(held(*s, "vyn.groups.send"), "a,\"b,c\"");
    EXPECT_EQ(held(*s, "vyn.networks.ips"), "");  // nothing left, still stored
    EXPECT_EQ(s->values().at("vyn.groups.send").type, setting_type::string);
}

TEST(flatten_json, blanks_are_trimmed_where_the_key_asks) {
    auto s = flattened(R"({"vyn.machinename":"  my pc  ","vyn.log.dir":"  /x  "})");
    EXPECT_EQ(held(*s, "vyn.machinename"), "my pc");
    // The folder keeps its blanks because trimming depends on the key, not on the type of the
    // value.
    EXPECT_EQ(held(*s, "vyn.log.dir"), "  /x  ");
    // A name of blanks is trimmed to nothing and still stored, unlike the empty log folder, which
    // is refused.
    EXPECT_EQ(held(*flattened(R"({"vyn.machinename":"   "})"), "vyn.machinename"), "");
    // The tab in front stays while the space behind goes, so trimming takes spaces and not tabs.
    EXPECT_EQ(held(*flattened("{\"vyn.machinename\":\"\\tpc \"}"), "vyn.machinename"), "\tpc");
}

TEST(flatten_json, only_an_object_root_and_valid_json_count) {
    // Several of these texts hold a valid setting before or after the error. The store must stay
    // empty all the same, so nothing may be merged until the whole text has been read.
    for (const char* bad : {"[1,2]", "\"text\"", "{\"vyn.log.enable\":true,}", "{\"vyn.log.enable\":true} x",
                            "// c\n{\"vyn.log.enable\":true}", "{\"vyn.log.enable\":NaN}", ""}) {
        auto s = flattened(bad);
        EXPECT_TRUE(s->values().empty()) << bad;
    }
}

TEST(flatten_json, deeply_nested_text_is_read_without_recursion) {
    // With a call per level, a million levels would overrun the stack.
    const size_t depth = 1000000;
    const std::string objects = [&] {
        std::string t;
        for (size_t i = 0; i < depth; ++i) t += "{\"a\":";
        return t + "1" + std::string(depth, '}');
    }();
    auto s = flattened(("{\"vyn.log.level\":\"error\",\"deep\":" + objects + "}").c_str());
    EXPECT_EQ(held(*s, "vyn.log.level"), "error");
    // The brackets are left open, so the text is invalid and the level in front of them is not
    // kept either.
    EXPECT_TRUE(flattened(("{\"vyn.log.level\":\"error\",\"x\":" + std::string(depth, '[')).c_str())->values().empty());
}

TEST(flatten_json, object_lists_for_the_list_key) {
    // Of the four entries only the first keeps members. The number member is dropped, which leaves
    // the second object empty, and empty objects and plain text do not count as entries.
    auto s = flattened(R"({"vyn":{"networks":{"apps":[
        {"Name":"one","path":"L3RtcA==","enable":true,"n":5,"":"x","name":"One"},
        {"n":5},
        "text",
        {}
    ]}}})");
    // The value's text stays empty for a list; the content is reached through list_index.
    ASSERT_EQ(held(*s, "vyn.networks.apps"), "");
    const setting_value& v = s->values().at("vyn.networks.apps");
    EXPECT_EQ(v.type, setting_type::list);
    // The index is asserted before use, as a wrong one would read past the end of the table.
    ASSERT_LT(v.list_index, s->lists().size());
    const setting_list& list = s->lists()[v.list_index];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("name"), "One");  // later member of the same name wins
    EXPECT_EQ(list[0].at("path"), "/tmp");  // decoded by the key's check
    EXPECT_EQ(list[0].at("enable"), "true");
    EXPECT_EQ(list[0].count("n"), 0u);
    EXPECT_EQ(list[0].count(""), 0u);
}

TEST(flatten_json, a_list_without_objects_is_refused_and_leaves_no_list) {
    auto s = flattened(R"({"vyn.networks.apps":[{"n":1},"x"]})");
    EXPECT_EQ(held(*s, "vyn.networks.apps"), "<none>");
    EXPECT_TRUE(s->lists().empty());
    // The name alone would be accepted, but the refused path costs the key its value. No list may
    // stay behind that no key points to.
    auto refused = flattened(R"({"vyn.networks.apps":[{"name":"a","path":"L25vL3N1Y2gvcGF0aA=="}]})");
    EXPECT_EQ(held(*refused, "vyn.networks.apps"), "<none>");
    EXPECT_TRUE(refused->lists().empty());
}
