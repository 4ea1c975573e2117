// The per-host source-list service when memory runs out as it takes a
// client: each allocation its accept thread makes for a client fails in
// turn. The client goes, the service keeps serving, and it can still be
// destroyed (its count of living clients stays whole).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "discovery/discovery_server.h"
#include "tests/support/netns.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// The allocation to fail on the accept thread: 0 none, n the n-th from now.
std::atomic<long> fail_countdown{0};
std::atomic<bool> failed{false};

bool on_accept_thread() {
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strcmp(name, "disc:accept") == 0;
}

void* allocate(std::size_t n) {
    if (fail_countdown.load(std::memory_order_relaxed) > 0 && on_accept_thread() && fail_countdown.fetch_sub(1) == 1) {
        failed = true;
        return nullptr;
    }
    return std::malloc(n ? n : 1);
}

}  // namespace

void* operator new(std::size_t n) {
    void* p = allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace std::chrono_literals;
using vyn::reference::mdns::discovery_server;

constexpr uint16_t test_port = 15960;

int connect_loopback() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(test_port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a whole document holding `wanted` comes within the time.
bool lists(int fd, const std::string& wanted, std::chrono::milliseconds limit) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        got.append(buffer, static_cast<size_t>(n));
        const size_t end_of_first = got.find('\0');
        if (end_of_first != std::string::npos) return got.substr(0, end_of_first).find(wanted) != std::string::npos;
    }
    return false;
}

// Fails the n-th allocation the accept thread makes for one client. Exit
// status: 0 when the failure came and all went well, 1 when the client took
// fewer allocations than n, more for a fault.
int fail_allocation(long n) {
    auto server = std::make_unique<discovery_server>(test_port);
    if (!server->listening()) return 10;
    server->register_source("steady", 7300, {"public"}, false, false);
    // The first client: what the io service makes for its first socket and
    // timer is counted too.
    std::this_thread::sleep_for(300ms);
    fail_countdown = n;
    const int victim = connect_loopback();
    if (victim < 0) return 12;
    const bool victim_served = lists(victim, "steady", 2000ms);
    fail_countdown = 0;
    if (!failed) return victim_served ? 1 : 13;
    const int later = connect_loopback();
    if (later < 0 || !lists(later, "steady", 5000ms)) return 14;
    // A destructor that waits for a client count below zero never returns.
    std::atomic<bool> done{false};
    std::thread destroy([&] {
        server.reset();
        done = true;
    });
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(50ms);
    if (!done) _exit(15);
    destroy.join();
    ::close(victim);
    ::close(later);
    return 0;
}

}  // namespace

TEST(SourceListServiceMemory, EveryAllocationForAClientMayFailAndTheServiceStillEnds) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces";
    vyn::test::net_namespace ns("slmem");
    long n = 1;
    for (; n <= 64; ++n) {
        const int status = ns.run_in_child([n] { return fail_allocation(n); });
        if (status == 1) break;
        EXPECT_EQ(status, 0) << "allocation " << n;
    }
    std::printf("%ld allocations for one client failed in turn\n", n - 1);
    EXPECT_GT(n, 2) << "no allocation of the accept thread could be failed";
    EXPECT_LE(n, 64) << "more allocations per client than the test follows";
}
