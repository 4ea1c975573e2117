// Quick-start demo: what the library is and how it is set up on this machine,
// then a sender and a receiver of this process joined over loopback for ten
// seconds (--seconds N; 0 skips it). An optional argument is taken as an
// object's JSON configuration text, the way a create call would pass it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/config/config_loader.h"
#include "core/settings/key_registry.h"
#include "core/settings/settings.h"
#include "tools/loopback_demo.h"
#include "vyn.h"

using namespace Processing::VYN::Config;

namespace {

// Tells a key the store itself holds from one it lacks: null means no entry or no store, and the
// caller then moves on to the next source.
const setting_value* own_value(const settings* store, const std::string& key) {
    if (!store) return nullptr;
    auto it = store->values().find(key);
    return it == store->values().end() ? nullptr : &it->second;
}

// A list is shown by its size, as in "3 applications", and any other value as its quoted text.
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
        // A local key counts only in the object's JSON, a global one only in the environment or
        // the file, and any other key in all three.
        const bool local = key_is_local(key), global_only = key_is_global(key);
        struct source {
            const settings* store;
            std::string name;
        } sources[] = {{&object, "object JSON"}, {global.env_overrides(), "environment"}, {&global, file}};
        // The sources stand in order of precedence, and the first one that may set the key wins. A
        // key set in both the object and the file is printed once, with the object's value.
        bool winner_found = false;
        for (const source& s : sources) {
            const setting_value* v = own_value(s.store, key);
            if (!v) continue;
            const bool from_object = s.store == &object;
            const bool reached = local ? from_object : !(global_only && from_object);
            if (!reached) {
                // A value in a place where the key is not read is reported even if it equals the
                // default. It does not become the winner, so a lower source can still supply the
                // key.
                std::printf("  %-40s %s from %s, not read: this key is taken from %s only\n", key.c_str(),
                            shown(*s.store, key, *v).c_str(), s.name.c_str(),
                            local ? "object JSON" : "the environment or the file");
                ++printed;
                continue;
            }
            if (winner_found) continue;
            winner_found = true;
            // The winner is marked before this test, so a default text set in the environment
            // still hides a different one in the file, and neither is printed. Lists skip the
            // comparison and are always shown.
            if (v->type != setting_type::list && v->text == registered.text) continue;
            std::printf("  %-40s %s from %s (default \"%s\")\n", key.c_str(), shown(*s.store, key, *v).c_str(),
                        s.name.c_str(), registered.text.c_str());
            ++printed;
        }
    }
    // Ignored values count too, so zero means that there was nothing at all to report.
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

// Exits with 0 after a good or skipped run, 1 when the loopback run fails and 2 for an option it
// does not know.
int main(int argc, char** argv) {
    int seconds = 10;
    const char* json = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // As the last argument, --seconds has no value to take and falls through to the usage
        // error. Text that is not a number becomes 0, which skips the run.
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (a == "--help" || a == "-h") {
            std::printf("usage: vyn_demo [--seconds N] [JSON configuration]\n\n"
                        "The vyn quick-start demo: prints the library's version, whether this processor is\n"
                        "supported, which configuration file was read and every setting that differs from\n"
                        "its default, then runs a 1080p60 sender and a receiver of this process over\n"
                        "loopback for N seconds (default 10; 0 skips it) with a line a second of frame\n"
                        "rate, latency and CPU, and a summary.\n\n"
                        "  --seconds N   how long the loopback run lasts\n"
                        "  JSON          an object's JSON settings, as a create call takes them, e.g.\n"
                        "                '{\"vyn\":{\"tcp\":{\"recv\":{\"loopback\":true}}}}'\n"
                        "  --help        this text\n");
            return 0;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: vyn_demo [--seconds N] [JSON configuration]\n");
            return 2;
        } else {
            // Anything not starting with two dashes lands here, and the last such argument wins.
            // The pointer into argv stays valid for the whole run.
            json = argv[i];
        }
    }
    std::printf("version: %s\n", VYNlib_version());
    std::printf("processor supported: %s\n", VYNlib_is_supported_CPU() ? "yes" : "no");
    const bool initialised = VYNlib_initialize();
    print_config_file();
    // Called even without JSON, and the result is used below with no null check, so it has to
    // yield an object for a null text too.
    const auto object = settings::from_json(json);
    if (json != nullptr && object->values().empty())
        std::printf("object JSON given but nothing in it applies (not strict JSON, or no known key)\n");
    std::printf("settings that differ from their defaults:\n");
    if (print_settings(*object) == 0) std::printf("  none: every key has its default\n");
    if (json == nullptr)
        std::printf("(an object's JSON configuration given as the first argument, e.g. "
                    "'{\"vyn\":{\"machinename\":\"studio\"}}', shows how it overrides these)\n");
    bool ok = true;
    // The same JSON text configures both the sender and the receiver.
    if (seconds > 0) ok = vyn::tools::run_loopback(seconds, json);
    // Undoes only an initialisation that succeeded, and comes after the run, which has destroyed
    // its sender and receiver on each way out.
    if (initialised) VYNlib_destroy();
    return ok ? 0 : 1;
}
