#include "tests/support/ns_child.h"

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vyn::test {

ns_child::ns_child(const net_namespace& ns, std::function<holder()> setup) {
    int ready[2], release[2];
    if (!ns.ok() || ::pipe(ready) != 0) return;
    if (::pipe(release) != 0) {
        ::close(ready[0]), ::close(ready[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        if (::setns(ns.fd(), CLONE_NEWNET) != 0) ::_exit(120);
        {
            holder kept = setup();
            const char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            // One byte, or the end of the pipe, lets go (other children may
            // hold copies of the writing end, so the end alone may never come).
            char b;
            while (::read(release[0], &b, 1) < 0 && errno == EINTR) {
            }
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char b;
    ready_ = pid_ > 0 && ::read(ready[0], &b, 1) == 1;
    ::close(ready[0]);
}

ns_child::~ns_child() { finish(); }

int ns_child::finish() {
    if (release_fd_ >= 0) {
        const char byte = 1;
        (void)!::write(release_fd_, &byte, 1);
        ::close(release_fd_);
        release_fd_ = -1;
    }
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0)
        if (errno != EINTR) break;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ns_child::kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    // A dead child reads nothing: writing it the release byte would raise SIGPIPE here.
    if (release_fd_ >= 0) ::close(release_fd_);
    release_fd_ = -1;
    finish();
}

}  // namespace vyn::test
