/*
 * Checks the namespace helper by what the kernel shows: entries under /run/netns, interface lists
 * read from inside and outside, a datagram sent between two namespaces, and the output of the ip
 * tool. Code handed to run only stores what it saw in captured variables, and the expectations
 * follow once it has returned. The tests need root and are skipped without it.
 */
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using vyn::test::net_namespace;
using vyn::test::veth_pair;

namespace {

// getifaddrs lists the network namespace of the calling thread, so the answer depends on where
// this is called. It is also false when the list cannot be read.
bool has_interface(const std::string& name) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* p = list; p; p = p->ifa_next)
        if (p->ifa_name && name == p->ifa_name) found = true;
    freeifaddrs(list);
    return found;
}

// A macro rather than a function because GTEST_SKIP returns from the function it stands in, which
// must be the test body itself.
#define SKIP_UNLESS_ROOT() \
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces"

}  // namespace

TEST(NetnsHelper, NamespaceIsRemovedOnDestruction) {
    SKIP_UNLESS_ROOT();
    std::string path;
    {
        // The inner scope destroys the namespace before the second stat; the path is kept outside
        // it for that check.
        net_namespace ns("helper");
        ASSERT_TRUE(ns.ok());
        path = "/run/netns/" + ns.name();
        struct stat st{};
        EXPECT_EQ(stat(path.c_str(), &st), 0);
    }
    struct stat st{};
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

// A test that dies runs no destructor; the namespaces it named stay until a
// later one clears them, and a living process's namespaces are kept.
TEST(NetnsHelper, NamespacesOfADeadProcessAreCleared) {
    SKIP_UNLESS_ROOT();
    net_namespace ours("alive");
    ASSERT_TRUE(ours.ok());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child holds a copy of ours as well. Leaving through _exit runs no destructors, so the
    // child cannot remove the parent's namespace, and it does not go on into the rest of the
    // tests.
    if (pid == 0) {
        close(fds[0]);
        auto* left = new net_namespace("dead");  // never destroyed: the child dies holding it
        // If the namespace could not be made, the name is empty, nothing is written, and the
        // parent's check that n is above 0 fails.
        const std::string name = left->ok() ? left->name() : "";
        (void)!write(fds[1], name.data(), name.size());
        _exit(0);
    }
    // With the parent's write end closed, read returns 0 if the child dies without writing;
    // otherwise it would wait forever.
    close(fds[1]);
    char buffer[64] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    int status = 0;
    // The child is reaped before the clearing, because a zombie still occupies its process id.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_GT(n, 0);
    const std::string stale = "/run/netns/" + std::string(buffer, size_t(n));
    struct stat st{};
    ASSERT_EQ(stat(stale.c_str(), &st), 0);

    // At least one, not exactly one: leftovers of other dead runs may be cleared by the same call.
    EXPECT_GE(vyn::test::clear_stale_namespaces(), 1);
    EXPECT_NE(stat(stale.c_str(), &st), 0);
    EXPECT_EQ(stat(("/run/netns/" + ours.name()).c_str(), &st), 0);
}

TEST(NetnsHelper, NamesDifferWithinOneProcess) {
    SKIP_UNLESS_ROOT();
    net_namespace a("same"), b("same");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.name(), b.name());
}

TEST(NetnsHelper, VethEndsAreSeenOnlyInsideTheirNamespaces) {
    SKIP_UNLESS_ROOT();
    net_namespace a("vetha"), b("vethb");
    // Declared after both namespaces, so the link is destroyed before the namespaces it points to.
    veth_pair link({&a, "10.201.0.1/24", "02:00:00:00:00:0a"}, {&b, "10.201.0.2/24", ""});
    ASSERT_TRUE(link.ok());
    EXPECT_FALSE(has_interface(link.name_a()));  // not in the test's own namespace

    // Each flag starts as the opposite of what is expected, so a lambda that never ran could not
    // pass.
    bool in_a = false, b_in_a = true;
    ASSERT_TRUE(a.run([&] {
        in_a = has_interface(link.name_a());
        b_in_a = has_interface(link.name_b());
    }));
    EXPECT_TRUE(in_a);
    EXPECT_FALSE(b_in_a);

    bool seen_by_thread = false;
    std::thread t = a.start_thread([&] { seen_by_thread = has_interface(link.name_a()); });
    t.join();
    EXPECT_TRUE(seen_by_thread);

    // The lambda's result comes back as the return value; 7 cannot be mistaken for an ordinary
    // exit status of 0.
    const int rc = b.run_in_child([&] { return has_interface(link.name_b()) ? 7 : 3; });
    EXPECT_EQ(rc, 7);

    // A socket keeps the namespace it was made in: bind in b, send from a.
    int rx = -1;
    ASSERT_TRUE(b.run([&] {
        rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(40123);
        inet_pton(AF_INET, "10.201.0.2", &sa.sin_addr);
        if (bind(rx, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) { close(rx); rx = -1; }
    }));
    ASSERT_GE(rx, 0);
    ASSERT_TRUE(a.run([&] {
        int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(40123);
        inet_pton(AF_INET, "10.201.0.2", &sa.sin_addr);
        sendto(tx, "hi", 2, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        close(tx);
    }));
    // Waits up to two seconds for the datagram, from outside both namespaces. If none came,
    // MSG_DONTWAIT keeps recv from blocking.
    pollfd pfd{rx, POLLIN, 0};
    char buf[4] = {};
    EXPECT_EQ(poll(&pfd, 1, 2000), 1);
    EXPECT_EQ(recv(rx, buf, sizeof buf, MSG_DONTWAIT), 2);
    close(rx);

    std::string out;
    ASSERT_TRUE(a.exec("ip link show " + link.name_a(), &out));
    EXPECT_NE(out.find("02:00:00:00:00:0a"), std::string::npos) << out;
}

TEST(NetnsHelper, MulticastRouteOnLoopback) {
    SKIP_UNLESS_ROOT();
    net_namespace ns("mcast");
    ASSERT_TRUE(ns.enable_multicast());
    std::string out;
    ASSERT_TRUE(ns.exec("ip route show 224.0.0.0/4", &out));
    EXPECT_NE(out.find("dev lo"), std::string::npos) << out;
}
