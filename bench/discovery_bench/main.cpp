// discovery_bench: how fast sources are found, beside avahi-daemon in the
// same namespaces (run as root; it makes its own namespaces and daemons).
//   1. registration to listing by a finder on the same link, 20 rounds,
//      median and worst, beside avahi-publish to avahi-browse (interleaved);
//   2. 1,000 sources announced in one namespace, all listed in the other:
//      time and count, beside avahi publishing the same 1,000;
//   3. finder::get_sources over those 1,000.
// "discovery_bench servers" measures discovery-server listing instead
// (servers_case.cpp), "discovery_bench listeners" the listeners and
// advertisers (listeners_case.cpp).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/settings/settings.h"
#include "discovery/finder.h"
#include "discovery/service_registration.h"
#include "tests/support/avahi_peer.h"
#include "tests/support/netns.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using vyn::reference::mdns::finder;
using vyn::reference::mdns::finder_options;
using vyn::reference::mdns::service_registration;

namespace {

using clock_type = steady_clock;

double ms_since(clock_type::time_point t) { return duration<double, std::milli>(clock_type::now() - t).count(); }

// A child in the sending namespace that registers what it is told on a pipe:
// "+name port", "-name", "*count" (count sources "bulk N").
class registrar {
public:
    // Forks before main starts its worker thread, as fork copies just the calling thread. Later
    // commands reach the child through the pipe, so it can stay in the sending namespace while the
    // caller works in the receiving one.
    explicit registrar(const vyn::test::net_namespace& ns) {
        int p[2];
        if (::pipe(p) != 0) return;
        pid_ = ::fork();
        // The child closes its copy of the write end first. If it kept one, the pipe would never
        // reach end of file and the fgets loop would not finish when the parent closes its side.
        if (pid_ == 0) {
            ::close(p[1]);
            // setns moves the calling thread alone, and threads created later inherit its
            // namespace. It therefore comes before any service_registration is made.
            if (::setns(ns.fd(), CLONE_NEWNET) != 0) ::_exit(1);
            FILE* in = ::fdopen(p[0], "r");
            std::vector<std::pair<std::string, std::unique_ptr<service_registration>>> held;
            char line[512];
            while (std::fgets(line, sizeof line, in)) {
                std::string l(line);
                // Strips the newline. A blank line becomes empty, l[0] is then the terminating
                // zero, and no branch below matches.
                l.erase(l.find_last_not_of("\n") + 1);
                if (l[0] == '+') {
                    // Names contain blanks, so the port is split off at the last one. For "+round
                    // 3 7003" sp is 8, the name is the 7 characters "round 3" and the port 7003.
                    const size_t sp = l.rfind(' ');
                    const std::string name = l.substr(1, sp - 1);
                    held.emplace_back(name, std::make_unique<service_registration>(
                                                name, "_vyn._tcp", std::stoi(l.substr(sp + 1)), 0, "public", false));
                } else if (l[0] == '-') {
                    // Destroying the held object is what withdraws a source; there is no separate
                    // call. Every entry with that name goes, and an unknown name changes nothing.
                    std::erase_if(held, [&](const auto& h) { return h.first == l.substr(1); });
                } else if (l[0] == '*') {
                    const int n = std::stoi(l.substr(1));
                    for (int i = 0; i < n; ++i) {
                        const std::string name = "bulk " + std::to_string(i);
                        held.emplace_back(name, std::make_unique<service_registration>(name, "_vyn._tcp", 20000 + i, 0,
                                                                                       "public", false));
                    }
                }
            }
            // _exit runs no destructors for locals, so the registrations are destroyed explicitly
            // while the process can still take them down in order.
            held.clear();
            ::_exit(0);
        }
        ::close(p[0]);
        out_ = ::fdopen(p[1], "w");
    }
    // Closing the write end is the stop signal: the child reads end of file, drops its
    // registrations and exits. Waiting first would hang, since the child would still be blocked in
    // fgets.
    ~registrar() {
        if (out_) std::fclose(out_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    void say(const std::string& line) {
        std::fprintf(out_, "%s\n", line.c_str());
        // A stream on a pipe is fully buffered, so without the flush the command would sit in this
        // process while the caller is already timing it.
        std::fflush(out_);
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

// avahi-browse -p running in the receiving daemon's namespaces, read line by line.
class avahi_browser {
public:
    // The browser's stdout becomes the write end of the pipe. nsenter joins the mount and network
    // namespaces of the peer's shell, then replaces itself with avahi-browse, so pid_ names the
    // browser itself.
    explicit avahi_browser(const vyn::test::avahi_peer& peer) {
        int p[2];
        if (::pipe(p) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(p[1], 1);
            ::close(p[0]);
            ::execlp("nsenter", "nsenter", "-t", std::to_string(peer.shell()).c_str(), "-m", "-n", "avahi-browse", "-p",
                     "_vyn._tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(p[1]);
        fd_ = p[0];
    }
    ~avahi_browser() {
        // Without a terminate option avahi-browse keeps running, so it has to be signalled before
        // the wait, which would otherwise not return.
        if (pid_ > 0) ::kill(pid_, SIGTERM), ::waitpid(pid_, nullptr, 0);
        if (fd_ >= 0) ::close(fd_);
    }
    // Waits for "+" lines until pred(count of distinct names with prefix) holds.
    bool wait_for(const std::string& prefix, size_t count, milliseconds limit) {
        const auto end = clock_type::now() + limit;
        while (clock_type::now() < end) {
            // Consumes complete lines only. A line cut off at the end of a read stays in pending_
            // and is finished by the next one.
            for (size_t at; (at = pending_.find('\n')) != std::string::npos;) {
                const std::string line = pending_.substr(0, at);
                pending_.erase(0, at + 1);
                // +;iface;IPv4;name;_vyn._tcp;local  (names escaped: blank as \032)
                if (line.rfind("+;", 0) != 0) continue;
                size_t f = 0;
                // Steps past three semicolons to the name field. In
                // "+;eth0;IPv4;avahi3;_vyn._tcp;local" f goes 2, 7, 12, and the name runs from
                // there to the next semicolon: "avahi3".
                for (int i = 0; i < 3; ++i) f = line.find(';', f) + 1;
                const std::string name = line.substr(f, line.find(';', f) - f);
                // Lines are used up whether or not they match, and a name without this call's
                // prefix isn't remembered. Wait for one prefix at a time, and start waiting before
                // reading past its lines with another.
                if (name.rfind(prefix, 0) == 0) seen_.push_back(name);
            }
            // One service is reported once per interface and protocol, so duplicates are removed
            // before counting. Names from earlier calls stay in seen_, which is why the count
            // filters by prefix again.
            std::sort(seen_.begin(), seen_.end());
            seen_.erase(std::unique(seen_.begin(), seen_.end()), seen_.end());
            size_t matching = 0;
            for (const auto& s : seen_) matching += s.rfind(prefix, 0) == 0;
            if (matching >= count) return true;
            pollfd p{fd_, POLLIN, 0};
            // A poll of at most 20 ms keeps the time limit honoured while the browser is silent.
            // End of file or a read error ends the wait at once, since no more lines will come.
            if (::poll(&p, 1, 20) == 1) {
                char buffer[65536];
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n <= 0) return false;
                pending_.append(buffer, static_cast<size_t>(n));
            }
        }
        return false;
    }
    // Counts what wait_for has already gathered and reads nothing from the pipe, so it also gives
    // the partial result after a timeout.
    size_t count(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& s : seen_) n += s.rfind(prefix, 0) == 0;
        return n;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
    std::vector<std::string> seen_;
};

// rfind with position 0 can match at the start only, so it is a prefix test that doesn't scan the
// whole name; the bool adds 0 or 1.
size_t count_prefix(finder& f, const std::string& prefix) {
    size_t n = 0;
    for (const auto& r : f.get_sources()) n += r.name.rfind(prefix, 0) == 0;
    return n;
}

// Polls with waits of up to 20 ms. The check after the loop catches a source that arrived during
// the last wait, just as the limit ran out.
bool finder_wait(finder& f, const std::string& prefix, size_t count, milliseconds limit) {
    const auto end = clock_type::now() + limit;
    while (clock_type::now() < end) {
        if (count_prefix(f, prefix) >= count) return true;
        f.wait_for_change(20);
    }
    return count_prefix(f, prefix) >= count;
}

void summary(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-34s median %8.1f ms   worst %8.1f ms   (%zu rounds)\n", what, v.empty() ? 0 : v[v.size() / 2],
                v.empty() ? 0 : v.back(), v.size());
}

}  // namespace

int servers_case(int argc, char** argv);
int listeners_case(int argc, char** argv);

int main(int argc, char** argv) {
    // The mode word takes the place of the program name: "discovery_bench servers 500 3" reaches
    // servers_case with "500" in argv[1] and "3" in argv[2].
    if (argc > 1 && std::strcmp(argv[1], "servers") == 0) return servers_case(argc - 1, argv + 1);
    if (argc > 1 && std::strcmp(argv[1], "listeners") == 0) return listeners_case(argc - 1, argv + 1);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int bulk = argc > 2 ? std::atoi(argv[2]) : 1000;
    const std::string missing = vyn::test::avahi_missing();
    if (!missing.empty()) {
        std::fprintf(stderr, "discovery_bench: %s\n", missing.c_str());
        return 1;
    }
    vyn::test::net_namespace a("bencha"), b("benchb");
    vyn::test::veth_pair link({&a, "10.208.1.1/24", ""}, {&b, "10.208.1.2/24", ""});
    if (!link.ok()) return 1;
    vyn::test::avahi_peer avahi_a(a), avahi_b(b);
    if (!avahi_a.ok() || !avahi_b.ok()) {
        std::fprintf(stderr, "discovery_bench: avahi-daemon did not come up\n");
        return 1;
    }
    // Declared after the namespaces and the daemons, so these two child processes are stopped
    // before the things they run in are torn down. Both are forked before run_in_b exists.
    registrar ours(a);
    avahi_browser theirs(avahi_b);
    std::vector<double> our_times, avahi_times;
    double our_bulk_ms = -1, avahi_bulk_ms = -1, snapshot_us = -1;
    size_t our_bulk = 0, avahi_bulk = 0;
    // The finder has to be created on a thread that is inside b, so the whole measurement runs
    // there. It writes main's variables by reference without a lock, which holds because main
    // reads them after the join.
    std::thread run_in_b = b.start_thread([&] {
        finder_options o;
        o.group_filter = true;
        finder f(Processing::VYN::Config::settings::global(), o);
        std::this_thread::sleep_for(500ms);
        for (int i = 0; i < rounds; ++i) {
            // Ours, then avahi's, in turn.
            const std::string name = "round " + std::to_string(i);
            // "round 1" is also a prefix of "round 10", but the rounds go upwards, so no longer
            // name has been registered yet when the shorter one is waited for. The same goes for
            // "avahi1".
            auto t = clock_type::now();
            ours.say("+" + name + " " + std::to_string(7000 + i));
            if (finder_wait(f, name, 1, 5s)) our_times.push_back(ms_since(t));
            ours.say("-" + name);
            const std::string theirs_name = "avahi" + std::to_string(i);
            t = clock_type::now();
            avahi_a.publish(theirs_name, 8000 + i, "groups=public");
            if (theirs.wait_for(theirs_name, 1, 5s)) avahi_times.push_back(ms_since(t));
            avahi_a.stop_publishing();
        }
        // 1,000 at once.
        auto t = clock_type::now();
        ours.say("*" + std::to_string(bulk));
        // The result isn't checked: on a timeout the time comes out near 60 s and our_bulk tells
        // how many sources were listed by then.
        finder_wait(f, "bulk ", bulk, 60s);
        our_bulk_ms = ms_since(t);
        our_bulk = count_prefix(f, "bulk ");
        std::vector<double> times;
        for (int i = 0; i < 50; ++i) {
            const auto s = clock_type::now();
            const auto list = f.get_sources();
            // The time is taken while list is still alive, so freeing the copy of the sources is
            // not part of it. Of the 50 samples, the one at index 25 after sorting is reported.
            times.push_back(duration<double, std::micro>(clock_type::now() - s).count());
        }
        std::sort(times.begin(), times.end());
        snapshot_us = times[times.size() / 2];
        // Avahi: the same number of service files, loaded at once.
        avahi_a.run("for i in $(seq 0 " + std::to_string(bulk - 1) +
                        "); do printf \"<?xml version=\\\"1.0\\\"?><service-group><name>abulk$i</name><service>"
                        "<type>_vyn._tcp</type><port>$((30000+i))</port><txt-record>groups=public</txt-record>"
                        "</service></service-group>\" > /etc/avahi/services/b$i.service; done",
                    nullptr);
        // The clock starts once the files are written, so avahi's figure covers the reload and the
        // discovery, not the shell loop that creates them.
        t = clock_type::now();
        avahi_a.run("avahi-daemon -r", nullptr);
        // Avahi's cache keeps 4096 records by default: with four a service it
        // lists fewer than 1,000; what it lists within 30 s is counted.
        theirs.wait_for("abulk", bulk, 30s);
        avahi_bulk_ms = ms_since(t);
        avahi_bulk = theirs.count("abulk");
    });
    run_in_b.join();
    std::printf("discovery_bench (figures from a shared, loaded machine)\n");
    std::printf("registration to listing on one link:\n");
    summary("ours (service_registration->finder)", our_times);
    summary("avahi (avahi-publish->avahi-browse)", avahi_times);
    std::printf("%d sources announced at once, listed in the other namespace:\n", bulk);
    std::printf("  %-34s %8.1f ms   %zu listed\n", "ours", our_bulk_ms, our_bulk);
    std::printf("  %-34s %8.1f ms   %zu listed\n", "avahi (service files, reload)", avahi_bulk_ms, avahi_bulk);
    std::printf("finder::get_sources over %zu sources: median %.1f us\n", our_bulk, snapshot_us);
    return 0;
}
