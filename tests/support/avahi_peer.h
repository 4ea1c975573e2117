// A real avahi-daemon as the peer of our multicast DNS, run in a network
// namespace and a private mount namespace: its own /run/dbus with a private
// system bus, its own /run/avahi-daemon and /etc/avahi/services, so that no
// daemon of the machine takes part. Commands reach it through nsenter.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/netns.h"

namespace vyn::test {

using namespace std::chrono_literals;

inline bool have(const char* program) {
    return run_command(std::string("command -v ") + program);
}

// Why the peer cannot run here ("" when it can).
inline std::string avahi_missing() {
    if (!running_as_root()) return "needs root for namespaces and the daemon";
    for (const char* p : {"avahi-daemon", "avahi-publish", "avahi-browse", "dbus-daemon", "nsenter", "unshare"})
        if (!have(p)) return std::string(p) + " is not installed (scripts/deps installs avahi-daemon and avahi-utils)";
    return "";
}

inline pid_t spawn(const std::vector<std::string>& argv, bool quiet = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

inline void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// avahi-daemon with a private bus in a namespace.
class avahi_peer {
public:
    explicit avahi_peer(const net_namespace& ns) {
        char dir[] = "/tmp/vyn-avahi-XXXXXX";
        if (!::mkdtemp(dir)) return;
        dir_ = dir;
        std::ofstream(dir_ + "/avahi.conf") << "[server]\nhost-name=avahipeer\nuse-ipv4=yes\nuse-ipv6=no\n"
                                               "enable-dbus=yes\nratelimit-interval-usec=0\n[wide-area]\n"
                                               "enable-wide-area=no\n[publish]\npublish-hinfo=no\n"
                                               "publish-workstation=no\n[reflector]\nenable-reflector=no\n";
        // The shell ends its daemons when it is told to end.
        const std::string script =
            "mount -t tmpfs none /run/dbus 2>/dev/null || { mkdir -p /run/dbus && mount -t tmpfs none /run/dbus; }; "
            "mkdir -p /run/avahi-daemon && mount -t tmpfs none /run/avahi-daemon; "
            "mkdir -p /etc/avahi/services && mount -t tmpfs none /etc/avahi/services; "
            "dbus-daemon --system --nofork --nopidfile 2>/dev/null & "
            "sleep 0.3; "
            "avahi-daemon -f " + dir_ + "/avahi.conf --no-drop-root --no-chroot --no-rlimits > " + dir_ +
            "/daemon.log 2>&1 & "
            "trap 'kill $(jobs -p) 2>/dev/null; wait; exit 0' TERM; "
            "while :; do sleep 1; done";
        shell_ = spawn({"ip", "netns", "exec", ns.name(), "unshare", "-m", "--propagation", "private", "bash", "-c", script});
        // Ready once avahi-browse reaches the daemon over the private bus.
        for (int i = 0; i < 50 && !ready_; ++i) {
            std::this_thread::sleep_for(100ms);
            ready_ = run("avahi-browse -pt _vyn._tcp", nullptr);
        }
    }
    ~avahi_peer() {
        end(publisher_);
        end(shell_);
        if (!dir_.empty()) run_command("rm -rf " + dir_);
    }
    bool ok() const { return ready_; }

    // A command in the daemon's network and mount namespaces.
    bool run(const std::string& command, std::string* output) const {
        return run_command("nsenter -t " + std::to_string(shell_) + " -m -n sh -c '" + command + "'", output);
    }
    void publish(const std::string& name, int port, const std::string& txt) {
        publisher_ = spawn({"nsenter", "-t", std::to_string(shell_), "-m", "-n", "avahi-publish", "-s", name, "_vyn._tcp",
                            std::to_string(port), txt},
                           true);
    }
    void stop_publishing() { end(publisher_); }
    pid_t shell() const { return shell_; }

    // avahi-browse's resolved line of an instance ("" when none).
    std::string resolved(const std::string& instance) const {
        std::string out;
        run("avahi-browse -rpt _vyn._tcp", &out);
        size_t at = 0;
        while (at < out.size()) {
            const size_t nl = out.find('\n', at);
            const std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            if (line.rfind("=;", 0) == 0 && line.find(";" + instance + ";_vyn._tcp;") != std::string::npos) return line;
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        return "";
    }

private:
    std::string dir_;
    pid_t shell_ = -1;
    pid_t publisher_ = -1;
    bool ready_ = false;
};

}  // namespace vyn::test
