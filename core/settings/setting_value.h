#pragma once
// One configuration value, and the list values of the one list key.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Processing::VYN::Config {

// One object of a list value: lower-cased member name -> text.
using setting_object = std::map<std::string, std::string>;
using setting_list = std::vector<setting_object>;

enum class setting_type : int32_t { boolean = 0, integer = 1, string = 2, list = 3, none = 4 };

// A value check: may rewrite the text or the list; false rejects the value.
using setting_check = bool (*)(std::string& text, setting_list* list);

struct setting_value {
    setting_type type = setting_type::none;
    std::string text;
    // Index of the value's list in the owning store, SIZE_MAX when none.
    size_t list_index = SIZE_MAX;
    // Registry only: a JSON array is joined into one comma-separated text.
    bool list_allowed = false;
    // Registry only: leading and trailing blanks are removed before storing.
    bool trim_blanks = false;
    // Registry only.
    setting_check check = nullptr;
};

}  // namespace Processing::VYN::Config
