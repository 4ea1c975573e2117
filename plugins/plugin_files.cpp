/*
 * Finds plug-in files and opens them only after checks on type, owner and mode. The checks are
 * made on the open descriptor, and a library is then loaded through that same descriptor, so the
 * file examined is the file used even if its path is replaced in between. An owning wrapper closes
 * the descriptor on every way out.
 */
#include "plugins/plugin_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/diag/log_printf.h"

namespace Processing::VYN::plugins {

checked_file::~checked_file() {
    if (fd_ >= 0) ::close(fd_);
}

// The self test matters: without it, moving an object to itself would close the descriptor and
// then keep its number.
checked_file& checked_file::operator=(checked_file&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

namespace {

// Returns null when the file is acceptable. Mode 0644 passes, while 0664 is refused for its group
// write bit.
const char* unsafe_reason(const struct stat& st, uid_t effective_uid) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != effective_uid && st.st_uid != 0) return "owned by another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
    return nullptr;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Any failure to open counts as missing, denied permission included. `out` is changed only when
// the result is opened.
open_result open_checked(const std::string& path, uid_t effective_uid, checked_file& out) {
    // Non-blocking, so that a named pipe put in the file's place cannot stall
    // the caller; the mode check below refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return open_result::missing;
    checked_file file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        log_printf("ERROR", "Plug-in file %s refused: %s.", path.c_str(), "cannot be examined");
        return open_result::refused;
    }
    if (const char* why = unsafe_reason(st, effective_uid)) {
        log_printf("ERROR", "Plug-in file %s refused: %s.", path.c_str(), why);
        return open_result::refused;
    }
    // The flag was needed only for opening; readers of the descriptor get ordinary blocking
    // behaviour.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    out = std::move(file);
    return open_result::opened;
}

// A name with a slash is returned as it stands, without a look at the disk. Otherwise the first
// folder holding the name decides, even if open_checked then refuses that file.
std::optional<std::string> locate_library(const std::string& name, const plugin_environment& e) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) return name;
    auto in = [&](const std::string& folder) -> std::optional<std::string> {
        // An empty entry of LD_LIBRARY_PATH means the working folder, as for the loader.
        std::string path = folder.empty() ? "./" + name : folder + "/" + name;
        if (exists(path)) return path;
        return std::nullopt;
    };
    if (!e.raised_privileges()) {
        if (auto list = e.library_path()) {
            std::size_t start = 0;
            // Both ":" and ";" separate folders: "/a::/b" yields "/a", an empty entry and "/b".
            for (;;) {
                const std::size_t end = list->find_first_of(":;", start);
                const std::string folder = list->substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (auto found = in(folder)) return found;
                if (end == std::string::npos) break;
                start = end + 1;
            }
        }
    }
    for (const auto& folder : e.system_library_folders)
        if (auto found = in(folder)) return found;
    return std::nullopt;
}

void* open_checked_library(const std::string& name, const plugin_environment& e) {
    const auto path = locate_library(name, e);
    if (!path) return nullptr;
    checked_file file;
    if (open_checked(*path, e.effective_uid(), file) != open_result::opened) return nullptr;
    // The text needs at most 25 bytes: 14 for the path, 10 digits and the final zero.
    char by_descriptor[64];
    std::snprintf(by_descriptor, sizeof by_descriptor, "/proc/self/fd/%d", file.fd());
    // `file` must stay open until dlopen returns, because the path names its descriptor; the
    // loaded library does not need it afterwards.
    return ::dlopen(by_descriptor, RTLD_LAZY | RTLD_LOCAL);
}

}  // namespace Processing::VYN::plugins
