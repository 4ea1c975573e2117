#pragma once
// Opening the files that decide which code the process runs: the plug-in
// list file and the plug-in libraries. A file is used only when the opened
// descriptor is a regular file owned by the effective user or root and not
// writable by group or others; a library is then loaded from that same
// descriptor, so the file checked is the file loaded. A refused file gets one
// "ERROR" line through log_printf.
#include <sys/types.h>

#include <optional>
#include <string>

#include "plugins/plugin_environment.h"

namespace Processing::VYN::plugins {

// An open descriptor that closes itself.
class checked_file {
public:
    checked_file() = default;
    explicit checked_file(int fd) : fd_(fd) {}
    ~checked_file();
    checked_file(checked_file&& other) noexcept : fd_(other.release()) {}
    checked_file& operator=(checked_file&& other) noexcept;
    checked_file(const checked_file&) = delete;
    checked_file& operator=(const checked_file&) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

enum class open_result { opened, missing, refused };

// Opens the path for reading and checks the descriptor as above.
open_result open_checked(const std::string& path, uid_t effective_uid, checked_file& out);

// The path a library name stands for: a name with a "/" as it is; a bare name
// looked for in LD_LIBRARY_PATH (not under raised privileges), then in the
// system library folders. None when no such file exists.
std::optional<std::string> locate_library(const std::string& name, const plugin_environment& environment);

// The loader's handle of a library opened and checked as above (lazy binding,
// local symbols), or null.
void* open_checked_library(const std::string& name, const plugin_environment& environment);

}  // namespace Processing::VYN::plugins
