#pragma once
// Option parsing shared by the subcommands: "--name value" pairs after the subcommand.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A bad argument or file: main prints the message on one line and exits with status 2.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class options {
public:
    // Takes argv after the subcommand; every option must be one of `known`.
    options(int argc, char** argv, const std::vector<std::string>& known);
    bool has(const std::string& name) const { return values_.count(name) != 0; }
    std::string text(const std::string& name) const;  // required
    std::string text_or(const std::string& name, const std::string& fallback) const;
    uint32_t number_or(const std::string& name, uint32_t fallback, uint32_t min, uint32_t max) const;
    // "WxH", each 1..16384.
    std::pair<uint32_t, uint32_t> size(const std::string& name) const;

private:
    std::map<std::string, std::string> values_;
};

uint32_t parse_number(const std::string& text, const std::string& what, uint32_t min, uint32_t max);
