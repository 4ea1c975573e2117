#pragma once
// One "## " section of the README as it stands, for tests that check what
// the README says. Header-only.
#include <fstream>
#include <string>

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

}  // namespace vyn::test
