#pragma once
// A child process that reports one line of results through a pipe, for
// tests that must run as a process of their own (an application loading
// libvyn.so, one library load a process).
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>

namespace vyn::test {

struct child_report {
    pid_t pid = -1;
    int fd = -1;

    // Starts `body` in a child, which gets the pipe's write end and must
    // not return. pid stays -1 when no child could be made.
    static child_report start(const std::function<void(int fd)>& body) {
        child_report c;
        int fds[2];
        if (pipe(fds) != 0) return c;
        c.pid = fork();
        if (c.pid == 0) {
            close(fds[0]);
            body(fds[1]);
            _exit(0);
        }
        close(fds[1]);
        c.fd = fds[0];
        return c;
    }

    // Everything the child wrote, once it ended; `exited` tells whether it
    // ended by exiting.
    std::string finish(bool& exited) {
        std::string text;
        char buffer[256];
        for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
        if (fd >= 0) close(fd);
        fd = -1;
        int status = 0;
        exited = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
        return text;
    }
};

}  // namespace vyn::test
