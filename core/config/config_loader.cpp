/*
 * Fills a settings store from the first configuration file that opens, and builds a second store
 * from environment variables. Candidate folders are tried in a fixed order, and a file that opens
 * ends the search even if its JSON is broken. The environment is first turned into a JSON object
 * and then merged like any other JSON text, so both sources pass the same registry checks. Bad
 * input costs a warning and the value concerned, not the load.
 */
#include "core/config/config_loader.h"

#include <pwd.h>
#include <sys/stat.h>
#include <rapidjson/document.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/config/json_flattening.h"
#include "core/settings/key_registry.h"
#include "core/settings/setting_warnings.h"

namespace Processing::VYN::Config {

namespace {

// Any failure gives an empty string, which add_home skips: an unknown user, no home folder, or an
// entry that does not fit the buffer.
std::string home_of(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) return {};
    // pw_dir points into buffer, so the text is copied into the returned string before buffer is
    // destroyed.
    return found->pw_dir;
}

// The root folder "/" becomes empty here; the callers then append a slash, so a home of "/" gives
// "/.vyn/".
std::string without_trailing_slashes(std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

void add_home(std::vector<std::string>& candidates, uid_t uid) {
    const std::string home = home_of(uid);
    if (home.empty()) return;
    candidates.push_back(without_trailing_slashes(home) + "/.vyn/");
}

void warn_environment_value(const std::string& key, const char* text, const char* wanted) {
    warn_setting("the environment variable " + key + " is \"" + text + "\", not " + wanted + "; it is ignored");
}

// Variables that look like keys but name none (a mistyped key, or the list
// key, which only JSON can give).
void warn_unknown_environment_keys() {
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable = *entry;
        // An entry has the form NAME=value. Without an equals sign find gives npos and substr
        // keeps the whole entry.
        const std::string_view name = variable.substr(0, variable.find('='));
        if (name.substr(0, 4) != "vyn.") continue;
        const setting_value& registered = registry_entry(name);
        if (registered.type == setting_type::none)
            warn_setting("the environment variable " + std::string(name) + " names no setting; it is ignored");
        else if (registered.type == setting_type::list)
            warn_setting("the environment variable " + std::string(name) +
                         " is ignored: that setting is a list, given only in JSON");
    }
}

// A folder named in VYN_CONFIG_DIR that cannot hold the file is passed over,
// as before, but said.
void warn_unusable_config_dir() {
    const char* dir = std::getenv("VYN_CONFIG_DIR");
    if (!dir || !*dir) return;
    struct stat info {};
    const std::string named = std::string("VYN_CONFIG_DIR names \"") + dir + "\", ";
    const char* rest = "; the configuration file is looked for in the other folders only";
    if (stat(dir, &info) != 0)
        warn_setting(named + "which does not exist" + rest);
    else if (!S_ISDIR(info.st_mode))
        warn_setting(named + "which is not a folder" + rest);
}

}  // namespace

// The order is the precedence. The same folder may appear twice, for instance when SUDO_UID names
// the real user; that only repeats an open that has already failed.
std::vector<std::string> config_file_candidates() {
    std::vector<std::string> candidates;
    const char* dir = std::getenv("VYN_CONFIG_DIR");
    if (dir && *dir) candidates.push_back(without_trailing_slashes(dir) + "/");
    add_home(candidates, geteuid());
    if (getuid() != geteuid()) add_home(candidates, getuid());
    if (const char* sudo = std::getenv("SUDO_UID")) {
        try {
            const unsigned long uid = std::stoul(sudo, nullptr, 10);
            // The range is checked before the cast, since a larger number would be cut down to the
            // id of some other user. Text that is no number makes stoul throw, and then no
            // candidate is added.
            if (uid <= static_cast<unsigned long>(static_cast<uid_t>(-1))) add_home(candidates, static_cast<uid_t>(uid));
        } catch (...) {
        }
    }
    for (std::string& c : candidates) c += config_file_name;
    return candidates;
}

bool load_file(settings& store, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[4096];
    rapidjson::FileReadStream stream(file, buffer, sizeof buffer);
    rapidjson::Document document;
    document.ParseStream<json_parse_flags>(stream);
    const std::string source = config_file_source(path);
    if (document.HasParseError())
        warn_not_json(source, document);
    else
        flatten_json(document, store.mutable_values(), store.mutable_lists(), source);
    std::fclose(file);
    // A file that opened counts as found even when it did not parse, so a broken file in an
    // earlier folder hides a good one in a later folder.
    return true;
}

std::unique_ptr<settings> environment_overrides() {
    rapidjson::Document object(rapidjson::kObjectType);
    auto& allocator = object.GetAllocator();
    warn_unknown_environment_keys();
    for (const auto& [key, registered] : key_registry()) {
        if (registered.type == setting_type::list) continue;
        const char* text = std::getenv(key.c_str());
        // A variable set to nothing counts as not set and causes no warning.
        if (!text || !*text) continue;
        // Given an allocator, the value copies the key's text, so object does not depend on the
        // registry's strings. Dots stay in the name; flatten_json takes a dotted name at the top
        // level as the complete key.
        rapidjson::Value name(key.c_str(), allocator);
        if (registered.type == setting_type::integer) {
            try {
                // std::stoi runs before AddMember, so a value that throws leaves no half-added
                // member. Text after the number is ignored: "12abc" is read as 12.
                object.AddMember(name, rapidjson::Value(std::stoi(text, nullptr, 10)), allocator);
            } catch (...) {
                warn_environment_value(key, text, "an integer");
            }
        } else if (registered.type == setting_type::boolean) {
            const std::string word = text;
            if (word == "true" || word == "false")
                object.AddMember(name, rapidjson::Value(word == "true"), allocator);
            else
                warn_environment_value(key, text, "true or false");
        } else {
            object.AddMember(name, rapidjson::Value(text, allocator), allocator);
        }
    }
    // Null means that no variable was usable. If variables were added but the registry's checks
    // refuse them all in the merge, a store is still returned.
    if (object.MemberCount() == 0) return nullptr;
    rapidjson::StringBuffer written;
    rapidjson::Writer<rapidjson::StringBuffer> writer(written);
    object.Accept(writer);
    auto store = std::make_unique<settings>();
    merge_json_text(*store, written.GetString(), environment_source);
    store->set_loaded();
    return store;
}

std::string load_first_file(settings& store, const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates)
        if (load_file(store, path)) return path;
    return {};
}

// The environment is kept in a store of its own beside the file's values instead of being written
// over them. The path is empty when no candidate opened, and the global store is marked loaded
// last, once both sources are in.
void load_global(settings& global) {
    warn_unusable_config_dir();
    global.set_file_path(load_first_file(global, config_file_candidates()));
    global.set_env_overrides(environment_overrides());
    global.set_loaded();
}

}  // namespace Processing::VYN::Config
