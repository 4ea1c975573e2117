#pragma once
// Group names of senders and receivers.
#include <cstddef>
#include <string>
#include <vector>

// The names of a comma-separated list; no name at all gives the one default
// name (or nothing when the default is empty).
std::vector<std::string> split_group_list(const std::string& list, const std::string& default_name);
std::vector<std::string> split_group_list_n(const char* list, size_t length, const std::string& default_name);

// True when a name of a equals a name of b, ignoring ASCII case.
bool groups_intersect(const std::vector<std::string>& a, const std::vector<std::string>& b);
