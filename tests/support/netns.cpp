/*
 * Builds and removes test networks by running the ip and nft programs through a shell, and enters
 * a namespace with setns on a descriptor kept open for it. Names carry the process id and a serial
 * number, which keeps parallel runs apart and lets a later process tell which leftovers have no
 * living maker. A namespace must exist before the veth pairs that use it and outlive them, since a
 * pair keeps a pointer to its first namespace. Failures are not thrown: they leave ok() false or
 * come back as false or -1.
 */
#include "tests/support/netns.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vyn::test {
namespace {

// Shared by namespace and interface names; atomic, so that threads making them at the same time
// draw different numbers.
std::atomic<unsigned> next_serial{0};

std::string unique_suffix() {
    return std::to_string(::getpid()) + "-" + std::to_string(next_serial.fetch_add(1));
}

// The process id in a name made by this helper ("vyn-<tag>-<pid>-<n>"), or 0.
pid_t maker_of(const std::string& name) {
    // The name is read from its end, so a tag may hold hyphens itself: "vyn-a-b-4321-0" gives
    // 4321. Nine digits at most keep the number within a 32-bit pid_t.
    if (name.rfind("vyn-", 0) != 0) return 0;
    const auto last = name.rfind('-');
    if (last == std::string::npos || last < 4) return 0;
    const auto before = name.rfind('-', last - 1);
    if (before == std::string::npos || before < 4) return 0;
    const std::string pid_text = name.substr(before + 1, last - before - 1);
    const std::string serial = name.substr(last + 1);
    if (pid_text.empty() || serial.empty() ||
        pid_text.find_first_not_of("0123456789") != std::string::npos ||
        serial.find_first_not_of("0123456789") != std::string::npos || pid_text.size() > 9)
        return 0;
    return static_cast<pid_t>(std::stol(pid_text));
}

}  // namespace

// Names are collected first and deleted after the directory is closed, because each deletion
// changes the directory being read. Only deletions that succeed are counted.
int clear_stale_namespaces() {
    if (!running_as_root()) return 0;
    DIR* dir = ::opendir("/run/netns");
    if (!dir) return 0;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const pid_t pid = maker_of(name);
        // Signal 0 sends nothing and only tests for the process. Only ESRCH means that it is gone;
        // EPERM means that it runs under another user, and its namespace stays. The test for pid >
        // 0 matters, as kill with 0 addresses the caller's own process group.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    ::closedir(dir);
    int cleared = 0;
    for (const std::string& name : stale)
        if (run_command("ip netns del " + name)) ++cleared;
    return cleared;
}

bool running_as_root() { return ::geteuid() == 0; }

// A command killed by a signal counts as failed, like one with a nonzero status. With `output`,
// old text is cleared first, error output is dropped, and what was printed is kept even when the
// command fails.
bool run_command(const std::string& command_line, std::string* output) {
    if (!output) {
        const std::string quiet = command_line + " >/dev/null 2>&1";
        const int status = std::system(quiet.c_str());
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    output->clear();
    FILE* pipe = ::popen((command_line + " 2>/dev/null").c_str(), "r");
    if (!pipe) return false;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    // The pipe has been read to its end by now, so the command cannot be stuck writing to a full
    // one while pclose waits for it.
    const int status = ::pclose(pipe);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

net_namespace::net_namespace(const std::string& tag) {
    if (!running_as_root()) return;
    // A test that died (an abort, a kill at its timeout) ran no destructor:
    // the first namespace a process makes clears what such tests left.
    static std::once_flag swept;
    std::call_once(swept, [] { clear_stale_namespaces(); });
    name_ = "vyn-" + tag + "-" + unique_suffix();
    if (!run_command("ip netns add " + name_)) {
        // An empty name tells destroy() that there is nothing to delete.
        name_.clear();
        return;
    }
    // Close-on-exec keeps the descriptor out of the commands run later. Loopback is down in a new
    // namespace, so it is brought up here; if either step fails, the namespace is removed again
    // and ok() is false.
    fd_ = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || !run_command("ip -n " + name_ + " link set lo up")) destroy();
}

net_namespace::~net_namespace() { destroy(); }

net_namespace::net_namespace(net_namespace&& other) noexcept
    : name_(std::move(other.name_)), fd_(std::exchange(other.fd_, -1)) {
    // A moved-from string may still hold text, and a name left here would make the other object's
    // destructor delete the namespace that now belongs to this one.
    other.name_.clear();
}

net_namespace& net_namespace::operator=(net_namespace&& other) noexcept {
    if (this != &other) {
        // What this object held is deleted before it takes over the other's; the self-assignment
        // test keeps that from deleting the namespace being moved.
        destroy();
        name_ = std::move(other.name_);
        other.name_.clear();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// May run more than once, as both members are reset. The descriptor is closed first, because an
// open one keeps a namespace alive even after its name is gone.
void net_namespace::destroy() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!name_.empty()) run_command("ip netns del " + name_);
    name_.clear();
}

bool net_namespace::exec(const std::string& command_line, std::string* output) const {
    if (!ok()) return false;
    std::string quoted;
    for (char c : command_line) {
        // Inside single quotes a quote cannot be escaped, so each one closes the string, adds an
        // escaped quote and opens it again. The outer shell undoes this, and the inner sh gets the
        // command line as it was given.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return run_command("ip netns exec " + name_ + " sh -c '" + quoted + "'", output);
}

bool net_namespace::enable_multicast(const std::string& ifname) const {
    if (!ok()) return false;
    // "replace" and not "add", so that a second call for the route succeeds too.
    return run_command("ip -n " + name_ + " link set " + ifname + " multicast on") &&
           run_command("ip -n " + name_ + " route replace 224.0.0.0/4 dev " + ifname);
}

bool net_namespace::add_address(const std::string& ifname, const std::string& address_cidr) const {
    if (!ok()) return false;
    return run_command("ip -n " + name_ + " addr add " + address_cidr + " dev " + ifname);
}

bool net_namespace::add_random_loss(const std::string& hook, unsigned percent,
                                    const std::string& match) const {
    // The hook becomes part of the nft text as both chain name and hook, so only these two words
    // are let through.
    if (!ok() || percent > 100 || (hook != "input" && hook != "output")) return false;
    const std::string nft = "ip netns exec " + name_ + " nft ";
    // The results of these two are not looked at: if the table or chain could not be made, adding
    // the rule fails as well, and that result is returned.
    run_command(nft + "add table ip vyn_loss");
    run_command(nft + "'add chain ip vyn_loss " + hook + " { type filter hook " + hook + " priority 0; }'");
    // nft refuses "< 100" (outside numgen's 0-99): everything is a plain drop.
    const std::string chance = percent == 100 ? "" : " numgen random mod 100 < " + std::to_string(percent);
    // The single quotes keep the shell from taking "<" as a redirection. The table is of family
    // ip, so only IPv4 packets are dropped.
    return run_command(nft + "'add rule ip vyn_loss " + hook + " " + match + chance + " drop'");
}

// The references captured by the thread stay valid, and `joined` can be read without a lock,
// because join() comes before the return. An exception that leaves fn ends the process.
bool net_namespace::run(const std::function<void()>& fn) const {
    if (!ok()) return false;
    bool joined = false;
    std::thread worker([&] {
        // Only this thread changes namespace; the rest of the process stays.
        if (::setns(fd_, CLONE_NEWNET) != 0) return;
        joined = true;
        fn();
    });
    worker.join();
    return joined;
}

std::thread net_namespace::start_thread(std::function<void()> fn) const {
    // The thread takes the number and not `this`, so the object may be moved meanwhile. With -1 it
    // still starts, does nothing and has to be joined.
    const int fd = fd_;
    return std::thread([fd, fn = std::move(fn)] {
        if (fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0) fn();
    });
}

int net_namespace::run_in_child(const std::function<int()>& fn) const {
    if (!ok()) return -1;
    // Text still buffered at the fork would be in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // 254 reports that the child could not join; a caller cannot tell it from fn returning
        // 254.
        if (::setns(fd_, CLONE_NEWNET) != 0) ::_exit(254);
        const int rc = fn();
        // _exit runs no exit handlers or static destructors and flushes nothing, so the child's
        // output is flushed by hand. Only the low 8 bits of the result get through: -1 arrives as
        // 255 and 256 as 0.
        std::fflush(nullptr);
        ::_exit(rc & 0xff);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both namespaces must be ready, or nothing is made. ok_ is set only after both ends have their
// address and are up.
veth_pair::veth_pair(const veth_end& a, const veth_end& b) : ns_a_(a.ns) {
    if (!a.ns || !b.ns || !a.ns->ok() || !b.ns->ok()) return;
    // Interface names are limited to 15 bytes: "v" + pid + serial + side.
    std::string base = "v";
    // Process 4321 with serial 7 gives v4321x7a and v4321x7b. At most 7 digits of the pid and 3 of
    // the serial make 13 characters with the letters.
    base += std::to_string(::getpid() % 10000000);
    base += 'x';
    base += std::to_string(next_serial.fetch_add(1) % 1000);
    name_a_ = base + "a";
    name_b_ = base + "b";
    std::string add = "ip -n " + a.ns->name() + " link add " + name_a_;
    if (!a.mac.empty()) add += " address " + a.mac;
    add += " type veth peer name " + name_b_;
    if (!b.mac.empty()) add += " address " + b.mac;
    add += " netns " + b.ns->name();
    if (!run_command(add)) {
        // With the names cleared, the destructor has no link to delete. When a later step fails
        // they stay, so that the half-made pair is removed.
        name_a_.clear();
        name_b_.clear();
        return;
    }
    const veth_end* ends[2] = {&a, &b};
    const std::string* names[2] = {&name_a_, &name_b_};
    for (int i = 0; i < 2; ++i) {
        const std::string prefix = "ip -n " + ends[i]->ns->name();
        if (!ends[i]->address.empty() &&
            !run_command(prefix + " addr add " + ends[i]->address + " dev " + *names[i]))
            return;
        if (!run_command(prefix + " link set " + *names[i] + " up")) return;
    }
    ok_ = true;
}

veth_pair::~veth_pair() {
    // Deleting one end removes both; the namespace's deletion would too.
    if (!name_a_.empty() && ns_a_ && ns_a_->ok())
        run_command("ip -n " + ns_a_->name() + " link del " + name_a_);
}

}  // namespace vyn::test
