#pragma once
// The plug-in list file "vyn-plugins.v1.json": which plug-in libraries to load
// and which sources to show beside the plug-ins' own.
#include <cstdio>
#include <string>
#include <vector>

namespace Processing::VYN::plugins {

struct plugin_list {
    struct library_entry {
        std::string name;
        std::string library;
    };
    struct source_entry {
        std::string name;
        std::string address;  // as written in the file
    };
    // False for a file that does not parse, a root that is not an object,
    // or missing or non-integer versions: then nothing else counts.
    bool usable = false;
    // "Plugins" is present; without it "Sources" is not read.
    bool has_plugins = false;
    std::vector<library_entry> libraries;  // enabled entries, in file order
    std::vector<source_entry> sources;     // enabled entries, in file order
};

// Reads the file through a 4096-byte buffer; the file is not closed.
plugin_list read_plugin_list(std::FILE* file);
plugin_list parse_plugin_list(const std::string& text);

// The list file's path in a home folder: trailing slashes dropped, then
// "/.vyn/vyn-plugins.v1.json".
std::string plugin_list_path(std::string home);

}  // namespace Processing::VYN::plugins
