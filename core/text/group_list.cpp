/*
 * Turns group lists into name vectors and tests two of them for a common name. Both splitting
 * functions pass their result through the same default rule, so an empty vector comes back only
 * when the default name is empty too.
 */
#include "core/text/group_list.h"

#include "core/settings/list_helpers.h"

namespace {

// Maps A to Z only and ignores the locale, so bytes of multi-byte characters must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::vector<std::string> or_default(std::vector<std::string> names, const std::string& default_name) {
    if (names.empty() && !default_name.empty()) names.push_back(default_name);
    return names;
}

}  // namespace

std::vector<std::string> split_group_list(const std::string& list, const std::string& default_name) {
    return or_default(Processing::VYN::Config::split_list(list), default_name);
}

std::vector<std::string> split_group_list_n(const char* list, size_t length, const std::string& default_name) {
    // A null list counts as empty text whatever length was passed, and so yields the default name.
    if (!list) length = 0;
    return or_default(Processing::VYN::Config::split_list(list ? list : "", length), default_name);
}

bool groups_intersect(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const auto& x : a)
        for (const auto& y : b)
            if (equal_ignoring_case(x, y)) return true;
    return false;
}
