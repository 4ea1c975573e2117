/*
 * Two scope guards: one puts an environment variable back to its earlier value, or unsets it if it
 * had none, and the other deletes its folder tree.
 */
#include "support/scoped_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

scoped_env::scoped_env(const char* name, const char* value) : name_(name) {
    // Copied before the change below, since setenv may invalidate the pointer getenv returned.
    if (const char* old = getenv(name)) previous_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

scoped_env::~scoped_env() {
    if (previous_)
        setenv(name_.c_str(), previous_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

scratch_folder::scratch_folder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/vyn-test-XXXXXX";
    // mkdtemp fills in the X characters in place; on failure path_ stays empty and the destructor
    // removes nothing.
    if (mkdtemp(pattern.data())) path_ = pattern + "/";
}

scratch_folder::~scratch_folder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string scratch_folder::write(const std::string& name, const std::string& content) const {
    const std::string full = path_ + name;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return full;
}
