// Quick-start demo: what the library is and how it is set up on this machine.
// An optional argument is taken as an object's JSON configuration text, the
// way a create call would pass it.
#include <cstdio>
#include <string>

#include "core/config/config_loader.h"
#include "core/settings/key_registry.h"
#include "core/settings/settings.h"
#include "vyn.h"

using namespace Processing::VYN::Config;

namespace {

const setting_value* own_value(const settings* store, const std::string& key) {
    if (!store) return nullptr;
    auto it = store->values().find(key);
    return it == store->values().end() ? nullptr : &it->second;
}

std::string shown(const settings& store, const std::string& key, const setting_value& value) {
    if (value.type == setting_type::list) {
        const setting_list& list = store.get_list(key);
        return std::to_string(list.size()) + (list.size() == 1 ? " application" : " applications");
    }
    return "\"" + value.text + "\"";
}

// Prints each key whose value differs from its default, with its source.
int print_settings(const settings& object) {
    const settings& global = settings::global();
    const std::string file = global.file_path().empty() ? "file" : "file " + global.file_path();
    int printed = 0;
    for (const auto& [key, registered] : key_registry()) {
        const bool local = key_is_local(key);
        struct source {
            const settings* store;
            std::string name;
        } sources[] = {{&object, "object JSON"}, {global.env_overrides(), "environment"}, {&global, file}};
        bool winner_found = false;
        for (const source& s : sources) {
            const setting_value* v = own_value(s.store, key);
            if (!v) continue;
            const bool reached = s.store == &object || !local;
            if (!reached) {
                std::printf("  %-40s %s from %s, not read: this key is taken from object JSON only\n", key.c_str(),
                            shown(*s.store, key, *v).c_str(), s.name.c_str());
                ++printed;
                continue;
            }
            if (winner_found) continue;
            winner_found = true;
            if (v->type != setting_type::list && v->text == registered.text) continue;
            std::printf("  %-40s %s from %s (default \"%s\")\n", key.c_str(), shown(*s.store, key, *v).c_str(),
                        s.name.c_str(), registered.text.c_str());
            ++printed;
        }
    }
    return printed;
}

// Which configuration file was read, or where one was looked for.
void print_config_file() {
    const std::string& path = settings::global().file_path();
    if (!path.empty()) {
        std::printf("configuration file: %s\n", path.c_str());
        return;
    }
    std::printf("configuration file: none found; looked for, in this order:\n");
    for (const std::string& candidate : config_file_candidates()) std::printf("  %s\n", candidate.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("version: %s\n", VYNlib_version());
    std::printf("processor supported: %s\n", VYNlib_is_supported_CPU() ? "yes" : "no");
    const bool initialised = VYNlib_initialize();
    print_config_file();
    const auto object = settings::from_json(argc > 1 ? argv[1] : nullptr);
    if (argc > 1 && object->values().empty())
        std::printf("object JSON given but nothing in it applies (not strict JSON, or no known key)\n");
    std::printf("settings that differ from their defaults:\n");
    if (print_settings(*object) == 0) std::printf("  none: every key has its default\n");
    if (argc < 2)
        std::printf("(an object's JSON configuration given as the first argument, e.g. "
                    "'{\"vyn\":{\"machinename\":\"studio\"}}', shows how it overrides these)\n");
    if (initialised) VYNlib_destroy();
    return 0;
}
