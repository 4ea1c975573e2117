#pragma once
// Turns a JSON text into store values: nested member names become dotted
// lower-case keys, only registered keys of the right type are kept, arrays
// are joined or become object lists, blanks are trimmed and checks run.
#include <rapidjson/document.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/settings/setting_warnings.h"
#include "core/settings/settings.h"

namespace Processing::VYN::Config {

// Strict JSON as the default flags read it, but parsed without recursion, so
// that deep nesting in a file or a create call's text cannot overflow the stack.
inline constexpr unsigned json_parse_flags = rapidjson::kParseIterativeFlag;

// Parses the text (strict JSON) and flattens it into the store; a text that
// does not parse leaves the store unchanged. Mistakes are warned of, naming
// the source (setting_warnings.h).
void merge_json_text(settings& store, const char* json_text, std::string_view source = create_call_source);

// Flattens a parsed document's root object into values and lists; what is
// dropped (a key that names nothing, a value of the wrong type or refused by
// its check) is warned of, naming the source.
void flatten_json(const rapidjson::Value& root, settings::value_map& values, std::vector<setting_list>& lists,
                  std::string_view source = create_call_source);

// The warning of a text that is not JSON: where it stops and why.
void warn_not_json(std::string_view source, const rapidjson::Document& document);

}  // namespace Processing::VYN::Config
