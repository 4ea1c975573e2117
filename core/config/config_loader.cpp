#include "core/config/config_loader.h"

#include <pwd.h>
#include <rapidjson/document.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/config/json_flattening.h"
#include "core/settings/key_registry.h"

namespace Processing::VYN::Config {

namespace {

std::string home_of(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) return {};
    return found->pw_dir;
}

std::string without_trailing_slashes(std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

void add_home(std::vector<std::string>& candidates, uid_t uid) {
    const std::string home = home_of(uid);
    if (home.empty()) return;
    candidates.push_back(without_trailing_slashes(home) + "/.vyn/");
}

}  // namespace

std::vector<std::string> config_file_candidates() {
    std::vector<std::string> candidates;
    const char* dir = std::getenv("VYN_CONFIG_DIR");
    if (dir && *dir) candidates.push_back(without_trailing_slashes(dir) + "/");
    add_home(candidates, geteuid());
    if (getuid() != geteuid()) add_home(candidates, getuid());
    if (const char* sudo = std::getenv("SUDO_UID")) {
        try {
            const unsigned long uid = std::stoul(sudo, nullptr, 10);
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
    if (!document.HasParseError()) flatten_json(document, store.mutable_values(), store.mutable_lists());
    std::fclose(file);
    return true;
}

std::unique_ptr<settings> environment_overrides() {
    rapidjson::Document object(rapidjson::kObjectType);
    auto& allocator = object.GetAllocator();
    for (const auto& [key, registered] : key_registry()) {
        if (registered.type == setting_type::list) continue;
        const char* text = std::getenv(key.c_str());
        if (!text || !*text) continue;
        rapidjson::Value name(key.c_str(), allocator);
        if (registered.type == setting_type::integer) {
            try {
                object.AddMember(name, rapidjson::Value(std::stoi(text, nullptr, 10)), allocator);
            } catch (...) {
            }
        } else if (registered.type == setting_type::boolean) {
            const std::string word = text;
            if (word == "true" || word == "false") object.AddMember(name, rapidjson::Value(word == "true"), allocator);
        } else {
            object.AddMember(name, rapidjson::Value(text, allocator), allocator);
        }
    }
    if (object.MemberCount() == 0) return nullptr;
    rapidjson::StringBuffer written;
    rapidjson::Writer<rapidjson::StringBuffer> writer(written);
    object.Accept(writer);
    auto store = std::make_unique<settings>();
    merge_json_text(*store, written.GetString());
    store->set_loaded();
    return store;
}

std::string load_first_file(settings& store, const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates)
        if (load_file(store, path)) return path;
    return {};
}

void load_global(settings& global) {
    global.set_file_path(load_first_file(global, config_file_candidates()));
    global.set_env_overrides(environment_overrides());
    global.set_loaded();
}

}  // namespace Processing::VYN::Config
