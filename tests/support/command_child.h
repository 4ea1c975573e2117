#pragma once
// A child process in a network namespace that answers one-line commands:
// the parent asks, the child runs its handler on the line and writes back
// one line. For tests where an application process must act and report at
// points the test chooses (the parent meanwhile starts and kills others).
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/netns.h"

namespace vyn::test {

class command_child {
public:
    using handler = std::function<std::string(const std::string& line)>;

    // make_handler runs in the child, once, after it joined the namespace.
    command_child(const net_namespace& ns, const std::function<handler()>& make_handler) {
        // A child that is gone must not take the test with it on the next write.
        std::signal(SIGPIPE, SIG_IGN);
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0) return;
        if (::pipe(from_child) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            if (::setns(ns.fd(), CLONE_NEWNET) != 0) ::_exit(120);
            // Nothing of the parent's stays open here but the two pipe ends: a
            // listening socket kept by a child would outlive its server.
            const int in_fd = ::fcntl(to_child[0], F_DUPFD, 100), out_fd = ::fcntl(from_child[1], F_DUPFD, 100);
            if (in_fd < 0 || out_fd < 0 || ::dup2(in_fd, 3) < 0 || ::dup2(out_fd, 4) < 0) ::_exit(121);
            ::close_range(5, ~0u, 0);
            FILE* in = ::fdopen(3, "r");
            FILE* out = ::fdopen(4, "w");
            {
                handler h = make_handler();
                char line[4096];
                while (std::fgets(line, sizeof line, in)) {
                    std::string l(line);
                    if (!l.empty() && l.back() == '\n') l.pop_back();
                    if (l == "quit") break;
                    std::fprintf(out, "%s\n", h(l).c_str());
                    std::fflush(out);
                }
            }
            ::_exit(0);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        to_ = ::fdopen(to_child[1], "w");
        from_ = ::fdopen(from_child[0], "r");
    }
    ~command_child() { finish(); }
    command_child(const command_child&) = delete;
    command_child& operator=(const command_child&) = delete;

    bool ok() const { return pid_ > 0 && to_ && from_; }
    // The child's one-line answer; empty when it is gone.
    std::string ask(const std::string& line) {
        if (!ok()) return "";
        std::fprintf(to_, "%s\n", line.c_str());
        std::fflush(to_);
        char reply[65536];
        if (!std::fgets(reply, sizeof reply, from_)) return "";
        std::string r(reply);
        if (!r.empty() && r.back() == '\n') r.pop_back();
        return r;
    }
    // Lets the child end; its exit status.
    int finish() { return end(true); }
    // Ends the child at once, as a crash would.
    void kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        end(false);
    }

private:
    int end(bool ask_to_quit) {
        if (to_) {
            if (ask_to_quit) std::fprintf(to_, "quit\n");
            std::fclose(to_);
            to_ = nullptr;
        }
        if (from_) std::fclose(from_), from_ = nullptr;
        if (pid_ <= 0) return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

}  // namespace vyn::test
