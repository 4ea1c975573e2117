#pragma once
// The settings stores. One global store is filled once per process from the
// configuration file and the environment; a per-object store holds the JSON
// text given to a create call and overrides the global one for its object.
// Lookup order: the object's store, the environment, the file, the default.
// Stores are never written after they are built, so reads need no lock.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/setting_value.h"

namespace Processing::VYN::Config {

class settings {
public:
    using value_map = std::map<std::string, setting_value, std::less<>>;

    // An empty store (no values of its own).
    settings() = default;
    // A per-object store from a JSON text (null or empty: no values). Loads
    // the global store first if that has not happened yet.
    explicit settings(const char* json_text);
    settings(const settings&) = delete;
    settings& operator=(const settings&) = delete;
    ~settings();

    // The global store, loaded on the first call.
    static settings& global();
    // A per-object store, as the constructor.
    static std::unique_ptr<settings> from_json(const char* json_text);

    // The value of a key by the lookup order; local_only skips the
    // environment and the file. Unregistered keys give the missing-key record.
    const setting_value& lookup(std::string_view key, bool local_only = false) const;

    // Where the value that lookup gives comes from, as the warnings name it:
    // the create call's JSON, the environment, the configuration file or the default.
    std::string source_of(std::string_view key) const;

    int get_int(std::string_view key) const;
    // False exactly when the text is "false".
    bool get_bool(std::string_view key) const;
    const std::string& get_string(std::string_view key) const;
    int get_int_local(std::string_view key) const;
    bool get_bool_local(std::string_view key) const;
    const std::string& get_string_local(std::string_view key) const;
    const setting_list& get_list(std::string_view key) const;

    // The registry's default text of a key (empty when not registered).
    static const std::string& registry_value(std::string_view key);

    bool loaded() const { return loaded_; }

    // The store's own values and lists, and the global store's environment store.
    const value_map& values() const { return values_; }
    const std::vector<setting_list>& lists() const { return lists_; }
    const settings* env_overrides() const { return env_overrides_.get(); }
    // Global store: the configuration file that was read (empty: none opened).
    const std::string& file_path() const { return file_path_; }

    // Filling, for the loaders only.
    value_map& mutable_values() { return values_; }
    std::vector<setting_list>& mutable_lists() { return lists_; }
    void set_env_overrides(std::unique_ptr<settings> store) { env_overrides_ = std::move(store); }
    void set_loaded() { loaded_ = true; }
    void set_file_path(std::string path) { file_path_ = std::move(path); }

private:
    std::unique_ptr<settings> env_overrides_;
    bool loaded_ = false;
    value_map values_;
    std::vector<setting_list> lists_;
    std::string file_path_;
};

// Text to int as std::stoi does, 0 on any failure.
int settings_text_to_int(const std::string& text);

}  // namespace Processing::VYN::Config
