#pragma once
// One "## " section of the README as it stands, for tests that check what
// the README says. Header-only.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vyn::test {

// The section's lines, each ending in '\n', from its heading to the next
// heading of the same level; "" when there is no such section.
inline std::string readme_section(const std::string& heading) {
    std::ifstream in(VYN_TEST_DATA_DIR "/../../README.md");
    std::string text;
    bool in_section = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) in_section = line == "## " + heading;
        if (in_section) text += line + "\n";
    }
    return text;
}

// The captures (1 and up) of every line of the section that `row` matches.
inline std::vector<std::vector<std::string>> readme_lines_matching(const std::string& heading, const std::regex& row) {
    std::istringstream in(readme_section(heading));
    std::vector<std::vector<std::string>> found;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        std::vector<std::string> captures;
        for (std::size_t i = 1; i < m.size(); ++i) captures.push_back(m[i]);
        found.push_back(std::move(captures));
    }
    return found;
}

}  // namespace vyn::test
