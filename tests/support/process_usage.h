#pragma once
// What a process holds right now, read from /proc: threads, open
// descriptors and resident memory. For tests that check a process gives
// back what a burst of peers made it take. Header-only.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vyn::test {

struct process_usage {
    long threads = -1;
    long descriptors = -1;
    long resident_kib = -1;

    // Of `pid` (0: this process); fields it cannot read stay -1.
    static process_usage of(pid_t pid = 0) {
        const std::string base = pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid);
        process_usage u;
        if (FILE* f = std::fopen((base + "/status").c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                if (std::strncmp(line, "Threads:", 8) == 0) u.threads = std::atol(line + 8);
                if (std::strncmp(line, "VmRSS:", 6) == 0) u.resident_kib = std::atol(line + 6);
            }
            std::fclose(f);
        }
        if (DIR* d = opendir((base + "/fd").c_str())) {
            long n = 0;
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') ++n;
            closedir(d);
            u.descriptors = n - (pid == 0 ? 1 : 0);  // our own listing of the folder
        }
        return u;
    }

    std::string text() const {
        return std::to_string(threads) + " threads, " + std::to_string(descriptors) + " descriptors, " +
               std::to_string(resident_kib / 1024) + " MiB resident";
    }
};

}  // namespace vyn::test
