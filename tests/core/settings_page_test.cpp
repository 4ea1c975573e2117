// docs/settings.md lists every key with its type, default and scope; the page
// and the key registry must not drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <unistd.h>

#include "core/logging/logger.h"
#include "core/settings/key_registry.h"
#include "support/scoped_env.h"

using namespace Processing::VYN::Config;

namespace {

struct page_row {
    std::string type, default_text, scope, what;
};

std::map<std::string, page_row> rows_of_the_page() {
    std::ifstream in(VYN_TEST_DATA_DIR "/../../docs/settings.md");
    EXPECT_TRUE(in.good()) << "docs/settings.md is missing";
    // | `key` | type | `default` or (empty) | scope | what it does |
    const std::regex row(R"(^\| `(vyn\.[^`]+)` \| ([^|]+?) \| (?:`([^`]*)`|\(empty\)) \| ([^|]+?) \| ([^|]*?) \|)");
    std::map<std::string, page_row> rows;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        EXPECT_TRUE(rows.emplace(m[1], page_row{m[2], m[3], m[4], m[5]}).second) << "listed twice: " << m[1];
    }
    return rows;
}

const char* type_word(const setting_value& v) {
    switch (v.type) {
        case setting_type::boolean: return "bool";
        case setting_type::integer: return "int";
        case setting_type::list: return "list";
        default: return v.list_allowed ? "string or array" : "string";
    }
}

TEST(settings_page, lists_every_registered_key_with_its_type_default_and_scope) {
    const auto rows = rows_of_the_page();
    for (const auto& [key, value] : key_registry()) {
        auto it = rows.find(key);
        if (it == rows.end()) {
            ADD_FAILURE() << key << " is registered but not on the page";
            continue;
        }
        EXPECT_EQ(it->second.type, type_word(value)) << key;
        EXPECT_EQ(it->second.default_text, value.text) << key;
        // Keys read only from the object's own JSON say so; the log keys are
        // read from the global store only.
        const bool local = key_is_local(key), global = key.rfind("vyn.log.", 0) == 0;
        EXPECT_EQ(it->second.scope.rfind("per object", 0) == 0, local) << key << ": " << it->second.scope;
        EXPECT_EQ(it->second.scope == "global", global) << key << ": " << it->second.scope;
    }
    for (const auto& [key, row] : rows)
        EXPECT_NE(registry_entry(key).type, setting_type::none) << key << " is on the page but names no setting";
}

// The page names the log file's path when vyn.log.dir is empty; it must be
// the path the logger opens.
TEST(settings_page, names_the_log_file_the_logger_opens_by_default) {
    const auto rows = rows_of_the_page();
    const auto it = rows.find("vyn.log.dir");
    ASSERT_NE(it, rows.end());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(it->second.what, m, std::regex(R"(`\$TMPDIR/([^`]+)`)")))
        << "the row of vyn.log.dir no longer names the default path: " << it->second.what;
    std::string path = m[1];
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"<uid>", std::to_string(geteuid())},
                                      {"<pid>", std::to_string(getpid())}})
        for (std::size_t at; (at = path.find(name)) != std::string::npos;) path.replace(at, name.size(), value);
    scratch_folder tmp;
    scoped_env tmpdir("TMPDIR", tmp.path().c_str());
    EXPECT_EQ(logger::log_file_path(""), tmp.path() + path);
}

}  // namespace
