/*
 * Finds the value of a key by walking the stores in order and ending at the registry default. The
 * global store is filled under a mutex on first use, and each path that reads it makes sure of
 * that first. Getters convert the text that lookup finds, while lists take a shorter path of their
 * own. Returned references point into a store or the registry, so one from an object's store lasts
 * only as long as that store.
 */
#include "core/settings/settings.h"

#include <mutex>

#include "core/config/config_loader.h"
#include "core/config/json_flattening.h"
#include "core/settings/key_registry.h"
#include "core/settings/setting_warnings.h"

namespace Processing::VYN::Config {

namespace {

std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

// Never destroyed, as what follows: threads left running at exit still read them.
settings& global_store() {
    static settings& store = *new settings;
    return store;
}

// load_global runs with the mutex held, and std::mutex is not recursive, so the loader must not
// call lookup or the JSON constructor. It also has to set the loaded flag itself, or the next call
// would load again.
void ensure_global_loaded() {
    bool loaded_now = false;
    {
        std::lock_guard hold(settings_mutex());
        settings& store = global_store();
        if (!store.loaded()) {
            load_global(store);
            loaded_now = true;
        }
    }
    if (loaded_now) say_setting_warnings();
}

const setting_list& empty_list() {
    static const setting_list& empty = *new setting_list;
    return empty;
}

// The index counts within one store, so the value must come from the store passed with it.
// SIZE_MAX fails the same range test as a bad index.
const setting_list& list_of(const settings& store, const setting_value& value) {
    if (value.list_index >= store.lists().size()) return empty_list();
    return store.lists()[value.list_index];
}

}  // namespace

// Leading digits are enough: "12abc" gives 12, while "abc", an empty text and "99999999999" throw
// and give 0.
int settings_text_to_int(const std::string& text) {
    try {
        return std::stoi(text, nullptr, 10);
    } catch (...) {
        return 0;
    }
}

settings::settings(const char* json_text) {
    ensure_global_loaded();
    if (json_text && *json_text) {
        merge_json_text(*this, json_text);
        loaded_ = true;
        say_setting_warnings();
    }
}

settings::~settings() = default;

settings& settings::global() {
    ensure_global_loaded();
    return global_store();
}

std::unique_ptr<settings> settings::from_json(const char* json_text) { return std::make_unique<settings>(json_text); }

const setting_value& settings::lookup(std::string_view key, bool local_only) const {
    ensure_global_loaded();
    const settings& global = global_store();
    const settings* order[3] = {};
    int n = 0;
    // The global store is not put first when asked directly, since its file values would then hide
    // the environment. With local_only it searches no store and goes straight to the default.
    if (this != &global) order[n++] = this;
    if (!local_only) {
        if (global.env_overrides()) order[n++] = global.env_overrides();
        order[n++] = &global;
    }
    for (int i = 0; i < n; ++i) {
        auto it = order[i]->values_.find(key);
        if (it != order[i]->values_.end()) return it->second;
    }
    return registry_entry(key);
}

std::string settings::source_of(std::string_view key) const {
    const setting_value& value = lookup(key);
    const settings& global = global_store();
    // Compares addresses, not texts, because two stores may hold the same text for a key. A
    // registry record is in no store and so falls through to the default.
    auto holds = [&](const settings* store) {
        if (!store) return false;
        auto it = store->values_.find(key);
        return it != store->values_.end() && &it->second == &value;
    };
    if (this != &global && holds(this)) return std::string(create_call_source);
    if (holds(global.env_overrides())) return std::string(environment_source);
    if (holds(&global)) return config_file_source(global.file_path());
    return "the default";
}

int settings::get_int(std::string_view key) const { return settings_text_to_int(lookup(key).text); }
bool settings::get_bool(std::string_view key) const { return lookup(key).text != "false"; }
const std::string& settings::get_string(std::string_view key) const { return lookup(key).text; }
int settings::get_int_local(std::string_view key) const { return settings_text_to_int(lookup(key, true).text); }
bool settings::get_bool_local(std::string_view key) const { return lookup(key, true).text != "false"; }
const std::string& settings::get_string_local(std::string_view key) const { return lookup(key, true).text; }

// Neither the environment nor the registry is asked for lists. A key present in the object's store
// ends the search even without a list, giving the empty list rather than the global one.
const setting_list& settings::get_list(std::string_view key) const {
    ensure_global_loaded();
    const settings& global = global_store();
    if (this != &global) {
        auto it = values_.find(key);
        if (it != values_.end()) return list_of(*this, it->second);
    }
    auto it = global.values_.find(key);
    if (it != global.values_.end()) return list_of(global, it->second);
    return empty_list();
}

// Reads the registry alone, without loading the global store or taking the mutex.
const std::string& settings::registry_value(std::string_view key) { return registry_entry(key).text; }

}  // namespace Processing::VYN::Config
