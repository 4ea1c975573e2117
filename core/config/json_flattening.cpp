/*
 * Turns nested JSON into flat settings: member names are lowercased and joined with dots, looked
 * up in the key registry, and their values stored as text. flatten_json takes one top-level member
 * at a time and empties its queue through store_member, which either queues an object's children
 * or checks and stores a value. Arrays of objects go into a separate vector, and the setting holds
 * their index. A refused value causes a warning and leaves whatever was stored before. The source
 * text names the origin in warnings and also decides which keys are reported as not read from
 * there.
 */
#include "core/config/json_flattening.h"

#include <algorithm>
#include <cctype>
#include <deque>

#include <rapidjson/error/en.h>

#include "core/settings/key_registry.h"

namespace Processing::VYN::Config {

namespace {

// Holds pointers into the parsed document, which must stay alive and unchanged until the queue is
// empty. prefix is the lowercased dotted path of the parent, empty at the top level.
struct pending_member {
    const rapidjson::Value* name;
    const rapidjson::Value* value;
    std::string prefix;
};

const char* wanted(const setting_value& registered) {
    switch (registered.type) {
        case setting_type::boolean: return "true or false";
        case setting_type::integer: return "an integer from -2147483648 to 2147483647";
        case setting_type::list: return "an array of objects";
        default: return registered.list_allowed ? "a string or an array of strings" : "a string";
    }
}

const char* given(const rapidjson::Value& v) {
    if (v.IsBool()) return "a boolean";
    if (v.IsString()) return "a string";
    // IsInt must be asked before IsNumber, which is true for integers as well. 3.0 is not IsInt
    // and is reported by the line below.
    if (v.IsInt()) return "an integer";
    if (v.IsNumber()) return "a number that is not a 32-bit integer";
    if (v.IsArray()) return "an array";
    return "another kind of value";
}

void warn_unknown(const std::string& key, std::string_view source) {
    warn_setting("unknown key \"" + key + "\" in " + std::string(source) + "; it is ignored");
}

void warn_wrong_type(const std::string& key, const setting_value& registered, const rapidjson::Value& v,
                     std::string_view source) {
    warn_setting("\"" + key + "\" in " + std::string(source) + " must be " + wanted(registered) + ", not " + given(v) +
                 "; it is ignored");
}

// Such values count as not given: they are dropped without a warning and do not clear a value
// stored earlier. A string of blanks or an array like [""] is not empty in this sense.
bool nothing_in(const rapidjson::Value& v) {
    return v.IsNull() || (v.IsString() && v.GetStringLength() == 0) || (v.IsObject() && v.MemberCount() == 0) ||
           (v.IsArray() && v.Size() == 0);
}

std::string lower(const rapidjson::Value& name) {
    std::string out(name.GetString(), name.GetStringLength());
    // tolower is undefined for negative values, which bytes above 127 would be where char is
    // signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strings of the array, those holding a comma in double quotes, joined by commas.
std::string join_array(const rapidjson::Value& array) {
    std::string text;
    bool first = true;
    for (const auto& element : array.GetArray()) {
        // Skipped elements leave first untouched, so they produce no stray comma: ["", "a", "b,c"]
        // becomes a,"b,c".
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
        // Values other than strings and booleans are dropped, numbers included. Names are
        // lowercased, so of "Name" and "name" in one object the later one wins.
        for (const auto& m : element.GetObject()) {
            if (m.name.GetStringLength() == 0) continue;
            if (m.value.IsString())
                entry[lower(m.name)] = std::string(m.value.GetString(), m.value.GetStringLength());
            else if (m.value.IsBool())
                entry[lower(m.name)] = m.value.GetBool() ? "true" : "false";
        }
        if (!entry.empty()) list.push_back(std::move(entry));
    }
    // Nothing is appended when no usable object remains, so on false the caller has no list to
    // take back.
    if (list.empty()) return false;
    lists.push_back(std::move(list));
    return true;
}

// Computed once, at the first call, so it relies on the registry not gaining longer keys later.
size_t longest_key_length() {
    static const size_t longest = [] {
        size_t n = 0;
        for (const auto& entry : key_registry()) n = std::max(n, entry.first.size());
        return n;
    }();
    return longest;
}

// Removes only space characters at the ends, not tabs or line breaks: "  a b " becomes "a b".
void trim_spaces(std::string& text) {
    const size_t last = text.find_last_not_of(' ');
    if (last == std::string::npos) {
        text.clear();
        return;
    }
    text.resize(last + 1);
    text.erase(0, text.find_first_not_of(' '));
}

// Kept, as before, but said: the value's readers never look in that source.
void warn_if_not_read_there(const std::string& key, std::string_view source) {
    // The sources are compared by their text, so callers must pass the shared constants for this
    // and the environment test below to hold.
    const bool from_create_call = source == create_call_source;
    if (from_create_call && key_is_global(key))
        warn_setting("\"" + key + "\" in " + std::string(source) +
                     " is not read: the log is one for the whole process and takes this key from the environment "
                     "or the configuration file only");
    else if (!from_create_call && key_is_local(key))
        warn_setting((source == environment_source ? "the environment variable " + key
                                                   : "\"" + key + "\" in " + std::string(source)) +
                     " is not read: a receiver takes this key from the JSON text of its create call only");
}

// Handles one member in a fixed order: empty values, objects, unknown keys, type, trimming, the
// key's own check, and only then storing. The value is built in a local first, so a refusal at any
// step leaves values untouched.
void store_member(const pending_member& m, std::deque<pending_member>& queue, settings::value_map& values,
                  std::vector<setting_list>& lists, std::string_view source) {
    const rapidjson::Value& v = *m.value;
    if (nothing_in(v)) return;
    const std::string key = m.prefix.empty() ? lower(*m.name) : m.prefix + '.' + lower(*m.name);
    if (v.IsObject()) {
        // Names below are longer still: none can be a key once this one is as
        // long as the longest key (and deep nesting costs no quadratic work).
        if (key.size() >= longest_key_length()) {
            warn_unknown(key, source);
            return;
        }
        // Children go to the back of the queue, so deeper values are stored later and win. Inside
        // one top-level member, "b": {"c": 2} beats "b.c": 1 in either order.
        for (const auto& child : v.GetObject()) queue.push_back({&child.name, &child.value, key});
        return;
    }
    const setting_value& registered = registry_entry(key);
    if (registered.type == setting_type::none) {
        warn_unknown(key, source);
        return;
    }

    setting_value stored;
    bool made_list = false;
    bool fits = false;
    if (v.IsBool()) {
        fits = registered.type == setting_type::boolean;
        stored.type = setting_type::boolean;
        stored.text = v.GetBool() ? "true" : "false";
    } else if (v.IsString()) {
        fits = registered.type == setting_type::string;
        stored.type = setting_type::string;
        stored.text.assign(v.GetString(), v.GetStringLength());
    } else if (v.IsNumber()) {
        fits = v.IsInt() && registered.type == setting_type::integer;
        stored.type = setting_type::integer;
        // GetInt may be called only on a 32-bit integer, so the text is left empty when the value
        // does not fit; the refusal below returns before it is used.
        if (fits) stored.text = std::to_string(v.GetInt());
    } else if (v.IsArray()) {
        if (registered.type == setting_type::list) {
            // The kind of value is right even if no usable object is found in it. The check then
            // receives a null list and decides.
            fits = true;
            stored.type = setting_type::list;
            made_list = make_list(v, lists);
            // The index refers to the list just appended. Lists are only ever removed from the
            // end, so indexes stored earlier stay valid.
            if (made_list) stored.list_index = lists.size() - 1;
        } else if (registered.type == setting_type::string && registered.list_allowed) {
            fits = true;
            stored.type = setting_type::string;
            stored.text = join_array(v);
        }
    }
    if (!fits) {
        warn_wrong_type(key, registered, v, source);
        return;
    }

    if (registered.trim_blanks) trim_spaces(stored.text);
    // Copied before the check runs, so the warning quotes the value, already trimmed, even if the
    // check changes the text.
    const std::string before = stored.text;
    if (registered.check && !registered.check(stored.text, made_list ? &lists.back() : nullptr)) {
        // make_list has already appended the list, so it is taken off again; it is still the last
        // one, since nothing has been added after it.
        if (made_list) lists.pop_back();
        warn_setting("\"" + key + "\" in " + std::string(source) +
                     (stored.type == setting_type::list ? ": the list" : ": the value \"" + before + "\"") +
                     " is not accepted; it is ignored");
        return;
    }
    warn_if_not_read_there(key, source);
    // Replaces an earlier value of the same key, so the last one processed wins, within a text and
    // between texts merged into the same store.
    values[key] = std::move(stored);
}

}  // namespace

void flatten_json(const rapidjson::Value& root, settings::value_map& values, std::vector<setting_list>& lists,
                  std::string_view source) {
    if (!root.IsObject()) {
        warn_setting(std::string(source) + " is not a JSON object; none of it applies");
        return;
    }
    std::deque<pending_member> queue;
    for (const auto& member : root.GetObject()) {
        queue.push_back({&member.name, &member.value, std::string()});
        // The queue is emptied before the next top-level member, so at that level document order
        // decides: {"a": {"b": 1}, "a.b": 2} stores 2.
        while (!queue.empty()) {
            pending_member next = std::move(queue.front());
            queue.pop_front();
            store_member(next, queue, values, lists, source);
        }
    }
}

void warn_not_json(std::string_view source, const rapidjson::Document& document) {
    warn_setting(std::string(source) + " is not valid JSON (" + rapidjson::GetParseError_En(document.GetParseError()) +
                 " at byte " + std::to_string(document.GetErrorOffset()) + "); none of it applies");
}

// Adds to what the store already holds. A null text is no input and passes silently, while an
// empty text is a parse error and is reported. The document may go when this returns, because the
// settings hold copies of its strings.
void merge_json_text(settings& store, const char* json_text, std::string_view source) {
    if (!json_text) return;
    rapidjson::Document document;
    document.Parse<json_parse_flags>(json_text);
    if (document.HasParseError()) {
        warn_not_json(source, document);
        return;
    }
    flatten_json(document, store.mutable_values(), store.mutable_lists(), source);
}

}  // namespace Processing::VYN::Config
