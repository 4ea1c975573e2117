#pragma once
// Sets or clears an environment variable for one scope and restores it after.
#include <optional>
#include <string>

class scoped_env {
public:
    scoped_env(const char* name, const char* value);  // value null: unset
    ~scoped_env();
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A fresh folder in the temporary folder, removed with everything in it.
class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();
    const std::string& path() const { return path_; }  // ends with '/'
    // Writes a file below the folder and returns its full path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};
