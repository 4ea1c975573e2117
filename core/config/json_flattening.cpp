#include "core/config/json_flattening.h"

#include <algorithm>
#include <cctype>
#include <deque>

#include "core/settings/key_registry.h"

namespace Processing::VYN::Config {

namespace {

struct pending_member {
    const rapidjson::Value* name;
    const rapidjson::Value* value;
    std::string prefix;
};

bool nothing_in(const rapidjson::Value& v) {
    return v.IsNull() || (v.IsString() && v.GetStringLength() == 0) || (v.IsObject() && v.MemberCount() == 0) ||
           (v.IsArray() && v.Size() == 0);
}

std::string lower(const rapidjson::Value& name) {
    std::string out(name.GetString(), name.GetStringLength());
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strings of the array, those holding a comma in double quotes, joined by commas.
std::string join_array(const rapidjson::Value& array) {
    std::string text;
    bool first = true;
    for (const auto& element : array.GetArray()) {
        if (!element.IsString() || element.GetStringLength() == 0) continue;
        std::string item(element.GetString(), element.GetStringLength());
        if (!first) text += ',';
        first = false;
        if (item.find(',') != std::string::npos)
            text += '"' + item + '"';
        else
            text += item;
    }
    return text;
}

// Appends the list of objects an array describes; false when none remains.
bool make_list(const rapidjson::Value& array, std::vector<setting_list>& lists) {
    setting_list list;
    for (const auto& element : array.GetArray()) {
        if (!element.IsObject() || element.MemberCount() == 0) continue;
        setting_object entry;
        for (const auto& m : element.GetObject()) {
            if (m.name.GetStringLength() == 0) continue;
            if (m.value.IsString())
                entry[lower(m.name)] = std::string(m.value.GetString(), m.value.GetStringLength());
            else if (m.value.IsBool())
                entry[lower(m.name)] = m.value.GetBool() ? "true" : "false";
        }
        if (!entry.empty()) list.push_back(std::move(entry));
    }
    if (list.empty()) return false;
    lists.push_back(std::move(list));
    return true;
}

size_t longest_key_length() {
    static const size_t longest = [] {
        size_t n = 0;
        for (const auto& entry : key_registry()) n = std::max(n, entry.first.size());
        return n;
    }();
    return longest;
}

void trim_spaces(std::string& text) {
    const size_t last = text.find_last_not_of(' ');
    if (last == std::string::npos) {
        text.clear();
        return;
    }
    text.resize(last + 1);
    text.erase(0, text.find_first_not_of(' '));
}

void store_member(const pending_member& m, std::deque<pending_member>& queue, settings::value_map& values,
                  std::vector<setting_list>& lists) {
    const rapidjson::Value& v = *m.value;
    if (nothing_in(v)) return;
    const std::string key = m.prefix.empty() ? lower(*m.name) : m.prefix + '.' + lower(*m.name);
    if (v.IsObject()) {
        // Names below are longer still: none can be a key once this one is as
        // long as the longest key (and deep nesting costs no quadratic work).
        if (key.size() >= longest_key_length()) return;
        for (const auto& child : v.GetObject()) queue.push_back({&child.name, &child.value, key});
        return;
    }
    const setting_value& registered = registry_entry(key);
    if (registered.type == setting_type::none) return;

    setting_value stored;
    bool made_list = false;
    if (v.IsBool()) {
        if (registered.type != setting_type::boolean) return;
        stored.type = setting_type::boolean;
        stored.text = v.GetBool() ? "true" : "false";
    } else if (v.IsString()) {
        if (registered.type != setting_type::string) return;
        stored.type = setting_type::string;
        stored.text.assign(v.GetString(), v.GetStringLength());
    } else if (v.IsNumber()) {
        if (!v.IsInt() || registered.type != setting_type::integer) return;
        stored.type = setting_type::integer;
        stored.text = std::to_string(v.GetInt());
    } else if (v.IsArray()) {
        if (registered.type == setting_type::list) {
            stored.type = setting_type::list;
            made_list = make_list(v, lists);
            if (made_list) stored.list_index = lists.size() - 1;
        } else if (registered.type == setting_type::string && registered.list_allowed) {
            stored.type = setting_type::string;
            stored.text = join_array(v);
        } else {
            return;
        }
    } else {
        return;
    }

    if (registered.trim_blanks) trim_spaces(stored.text);
    if (registered.check && !registered.check(stored.text, made_list ? &lists.back() : nullptr)) {
        if (made_list) lists.pop_back();
        return;
    }
    values[key] = std::move(stored);
}

}  // namespace

void flatten_json(const rapidjson::Value& root, settings::value_map& values, std::vector<setting_list>& lists) {
    if (!root.IsObject()) return;
    std::deque<pending_member> queue;
    for (const auto& member : root.GetObject()) {
        queue.push_back({&member.name, &member.value, std::string()});
        while (!queue.empty()) {
            pending_member next = std::move(queue.front());
            queue.pop_front();
            store_member(next, queue, values, lists);
        }
    }
}

void merge_json_text(settings& store, const char* json_text) {
    if (!json_text) return;
    rapidjson::Document document;
    document.Parse<json_parse_flags>(json_text);
    if (document.HasParseError()) return;
    flatten_json(document, store.mutable_values(), store.mutable_lists());
}

}  // namespace Processing::VYN::Config
