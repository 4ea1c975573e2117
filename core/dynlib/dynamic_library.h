#pragma once
// A shared library loaded at run time from a list of candidate file names.
// Destroying the object does not unload the library: once loaded it stays
// for the life of the process unless close() is called.
#include <cstddef>
#include <string>

class dynamic_library {
public:
    // Tries the candidates in order (null entries skipped); the first that
    // loads is kept and its name remembered.
    void open(const char* const* candidates, size_t count);
    // Null when nothing is loaded or the symbol is missing.
    void* symbol(const char* name) const;
    // Unloads; false when nothing was loaded.
    bool close();
    const std::string& name() const { return name_; }
    bool loaded() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
    std::string name_;
};
