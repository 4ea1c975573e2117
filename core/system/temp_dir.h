#pragma once
// The process's temporary folder and the safe way to open files in it.
// /tmp is shared between users, so the library keeps its lock and log files
// in a folder of the effective user that nobody else can write to.
#include <string>

namespace Processing::VYN::Config {

// "<base>vyn-<euid>/" with base $TMPDIR when it names a directory, else
// "/tmp/". Always ends with '/'. When that folder cannot be made safe (it is
// a link, belongs to someone else or is writable by others) a private folder
// made for this process is used instead.
std::string temp_dir();

// The per-user folder under base (which must end with '/'), created 0700 when
// missing; empty when it is not a real directory of the effective user that
// only that user can write.
std::string private_folder_under(const std::string& base);

// Opens a file for the library's own use: never through a symbolic link,
// closed on exec, created with mode 0600. flags are open(2) flags such as
// O_WRONLY | O_CREAT | O_APPEND. Returns the descriptor or -1.
int open_private_file(const std::string& path, int flags);

}  // namespace Processing::VYN::Config
