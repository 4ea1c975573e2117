/*
 * Turns the strings after the subcommand into a map from name to value. The constructor checks
 * every name once, while values are converted and checked only when an accessor asks for them, so
 * a bad number surfaces at its point of use. Numeric accessors go through parse_number.
 */
#include "command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

options::options(int argc, char** argv, const std::vector<std::string>& known) {
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) throw usage_error("unexpected argument '" + arg + "'");
        const std::string name = arg.substr(2);
        if (std::find(known.begin(), known.end(), name) == known.end()) throw usage_error("unknown option '" + arg + "'");
        if (i + 1 >= argc) throw usage_error("option '" + arg + "' needs a value");
        // The extra increment consumes the value, so a value may itself start with "--". A
        // repeated option keeps its last value.
        values_[name] = argv[++i];
    }
}

std::string options::text(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) throw usage_error("missing option --" + name);
    return it->second;
}

std::string options::text_or(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

uint32_t parse_number(const std::string& text, const std::string& what, uint32_t min, uint32_t max) {
    // Nine digits at most, leading zeros included: 999999999 fits uint32_t, so the cast below
    // loses nothing.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        throw usage_error("bad " + what + " '" + text + "'");
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v < min || v > max) throw usage_error(what + " '" + text + "' out of range");
    return static_cast<uint32_t>(v);
}

uint32_t options::number_or(const std::string& name, uint32_t fallback, uint32_t min, uint32_t max) const {
    return has(name) ? parse_number(text(name), "--" + name, min, max) : fallback;
}

std::pair<uint32_t, uint32_t> options::size(const std::string& name) const {
    const std::string s = text(name);
    const size_t x = s.find('x');
    if (x == std::string::npos) throw usage_error("bad --" + name + " '" + s + "' (want WxH)");
    // A second 'x' lands in the height text and fails its digit check.
    return {parse_number(s.substr(0, x), "width", 1, 16384), parse_number(s.substr(x + 1), "height", 1, 16384)};
}
