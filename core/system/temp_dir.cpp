/*
 * Picks a per-user temporary folder and opens files with restrictive flags. temp_dir tries the
 * user's folder under the base directory, then under /tmp/, and last a uniquely named folder that
 * the process remembers in a mutex-guarded static. A candidate is checked on every call, so the
 * answer can change while the process runs.
 */
#include "core/system/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace Processing::VYN::Config {

namespace {

std::string temp_base() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && *tmpdir) {
        struct stat info {};
        if (stat(tmpdir, &info) == 0 && S_ISDIR(info.st_mode)) {
            std::string base = tmpdir;
            if (base.back() != '/') base += '/';
            return base;
        }
    }
    return "/tmp/";
}

bool safe_folder(const std::string& path) {
    struct stat info {};
    // lstat describes a link itself, so a link to a directory fails the S_ISDIR test below.
    if (lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Made once when the shared per-user folder is unusable.
std::string process_private_folder(const std::string& base) {
    static std::mutex lock;
    static std::string made;
    std::lock_guard hold(lock);
    // The trailing slash is cut off for the check, since with it lstat would follow a link.
    if (!made.empty() && safe_folder(made.substr(0, made.size() - 1))) return made;
    for (const std::string& root : {base, std::string("/tmp/")}) {
        std::string pattern = root + "vyn-" + std::to_string(geteuid()) + "-XXXXXX";
        // mkdtemp replaces the six X's in place, so pattern then holds the real folder name.
        if (mkdtemp(pattern.data())) {
            made = pattern + "/";
            return made;
        }
    }
    return "/tmp/";
}

}  // namespace

std::string private_folder_under(const std::string& base) {
    const std::string folder = base + "vyn-" + std::to_string(geteuid());
    // An existing folder is no failure here; whoever made it, the next line decides whether it is
    // used.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return safe_folder(folder) ? folder + "/" : std::string();
}

std::string temp_dir() {
    const std::string base = temp_base();
    std::string folder = private_folder_under(base);
    if (!folder.empty()) return folder;
    if (base != "/tmp/") {
        folder = private_folder_under("/tmp/");
        if (!folder.empty()) return folder;
    }
    return process_private_folder(base);
}

int open_private_file(const std::string& path, int flags) {
    // O_NOFOLLOW concerns only the last path component, and 0600 applies only when the call
    // creates the file.
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace Processing::VYN::Config
