/*
 * Runs the far side of the sender benchmarks in child processes and reads the clocks they are
 * measured with. A benchmark starts this same program through spawn_self with a subcommand, which
 * leads to run_receivers or run_sink; the child connects back over loopback and reads until its
 * connections end. The receiving work thus stays out of cpu_seconds, which covers the calling
 * process alone. The parent has to close its server or socket before wait_child, or each side
 * would wait for the other.
 */
#include "bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/raw_receiver.h"

extern char** environ;

namespace sender_bench {

pid_t spawn_self(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"/proc/self/exe"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must not change from here until the spawn
    // returns. Its first entry takes the place of the program name, which makes args[0] the
    // child's argv[1].
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

bool wait_child(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // A child ended by a signal counts as failed too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int run_receivers(std::uint16_t port, int count, bool parse) {
    std::vector<std::unique_ptr<vyn::test::raw_receiver>> rs;
    for (int i = 0; i < count; ++i) {
        auto r = std::make_unique<vyn::test::raw_receiver>();
        if (!r->connect(port)) return 1;
        r->send_text("<vyn_version text=\"3\" video=\"7\" audio=\"5\" sdk=\"6.3.0.2\"/>");
        r->send_text("<vyn_enabled_streams video=\"true\" audio=\"true\" text=\"true\" tqc_skip_block=\"true\" "
                     "tqc_short_dc=\"true\"/>");
        rs.push_back(std::move(r));
    }
    std::vector<std::thread> readers;
    // The threads hold references to elements of rs, which is why all connections are made before
    // the first thread starts: a later push_back could move the elements.
    for (auto& r : rs)
        readers.emplace_back([&r, parse] {
            if (parse) {
                while (r->read(std::chrono::milliseconds(30000))) {
                }
                return;
            }
            std::vector<std::uint8_t> buf(1 << 20);
            // A closed connection gives 0 and an error a negative value; both end the loop.
            while (::recv(r->fd(), buf.data(), buf.size(), 0) > 0) {
            }
        });
    for (auto& t : readers) t.join();
    return 0;
}

int run_sink(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
    std::vector<std::uint8_t> buf(1 << 20);
    while (::recv(fd, buf.data(), buf.size(), 0) > 0) {
    }
    ::close(fd);
    return 0;
}

int allowed_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed query is reported as 0 cores.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

}  // namespace sender_bench
