/*
 * Turns the JSON list into a plugin_list, from an open stream or from text, through one shared
 * conversion. Errors are not thrown or reported here: an unsuitable document gives a list with
 * usable false, and an unsuitable entry is skipped while the others are kept. All strings are
 * copied into the result, because the parsed document ends with the call.
 */
#include "plugins/plugin_list_file.h"

#include <rapidjson/document.h>
#include <rapidjson/filereadstream.h>

namespace Processing::VYN::plugins {
namespace {

using value = rapidjson::Value;

// Only the boolean false disables an entry.
bool enabled(const value& entry) {
    auto it = entry.FindMember("Enabled");
    // A missing member, 0 or the string "false" all leave the entry enabled.
    return it == entry.MemberEnd() || !it->value.IsBool() || it->value.GetBool();
}

const char* string_member(const value& entry, const char* key) {
    auto it = entry.FindMember(key);
    // Null stands for both a missing member and one of another type; the pointer is valid only
    // while the document lives.
    return it != entry.MemberEnd() && it->value.IsString() ? it->value.GetString() : nullptr;
}

bool int_member(const value& root, const char* key) {
    auto it = root.FindMember(key);
    // A version written as 1.0 is parsed as a double, fails IsInt and makes the whole list
    // unusable.
    return it != root.MemberEnd() && it->value.IsInt();
}

plugin_list from_document(const rapidjson::Document& doc) {
    plugin_list list;
    if (doc.HasParseError() || !doc.IsObject()) return list;
    if (!int_member(doc, "VYN_MAJOR_VERSION") || !int_member(doc, "VYN_MINOR_VERSION")) return list;
    list.usable = true;
    auto plugins = doc.FindMember("Plugins");
    if (plugins == doc.MemberEnd()) return list;
    // Set on presence alone: a "Plugins" that is not an object loads no library, yet "Sources" is
    // still read.
    list.has_plugins = true;
    if (plugins->value.IsObject()) {
        for (const auto& m : plugins->value.GetObject()) {
            if (!m.value.IsObject() || !enabled(m.value)) continue;
            const char* library = string_member(m.value, "dylib");
            if (library == nullptr) continue;
            list.libraries.push_back({std::string(m.name.GetString(), m.name.GetStringLength()), library});
        }
    }
    auto sources = doc.FindMember("Sources");
    if (sources != doc.MemberEnd() && sources->value.IsObject()) {
        for (const auto& m : sources->value.GetObject()) {
            if (!m.value.IsObject() || !enabled(m.value)) continue;
            const char* name = string_member(m.value, "Name");
            const char* ip = string_member(m.value, "IP");
            if (name == nullptr || ip == nullptr) continue;
            list.sources.push_back({name, ip});
        }
    }
    return list;
}

}  // namespace

plugin_list read_plugin_list(std::FILE* file) {
    char buffer[4096];
    rapidjson::FileReadStream stream(file, buffer, sizeof buffer);
    rapidjson::Document doc;
    doc.ParseStream(stream);
    return from_document(doc);
}

plugin_list parse_plugin_list(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    return from_document(doc);
}

std::string plugin_list_path(std::string home) {
    while (!home.empty() && home.back() == '/') home.pop_back();
    // "/home/u//" gives "/home/u/.vyn/vyn-plugins.v1.json"; an empty home or "/" gives a path
    // directly under the root.
    return home + "/.vyn/vyn-plugins.v1.json";
}

}  // namespace Processing::VYN::plugins
