// TCP buffers for a long path: the kernel's own sizing is kept where it can
// reach a long path's worth, and a buffer is set only where that gives more.
#include "core/net/path_buffers.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/netns.h"

namespace {

using namespace vyn::reference::net;

TEST(PathBuffers, CeilingsParseOnlyFromWellFormedTexts) {
    struct row {
        const char* tcp_mem;
        const char* core_max;
        std::int64_t auto_ceiling, set_ceiling;
    };
    const row rows[] = {
        {"4096\t16384\t4194304", "212992", 4194304, 212992},
        {"4096 131072 33554432\n", "4194304\n", 33554432, 4194304},
        {"4096 16384", "x", 0, 0},
        {"4096 16384 4194304 7", "1 2", 0, 0},
        {"4096 -1 4194304", "-5", 0, 0},
        {"4096 16384 99999999999999999999", "", 0, 0},
    };
    for (const row& r : rows) {
        const buffer_ceilings c = parse_buffer_ceilings(r.tcp_mem, r.core_max);
        EXPECT_EQ(c.auto_ceiling, r.auto_ceiling) << r.tcp_mem;
        EXPECT_EQ(c.set_ceiling, r.set_ceiling) << r.core_max;
    }
}

TEST(PathBuffers, SetOnlyWhereItGivesMoreThanTheKernelsOwnSizing) {
    struct row {
        buffer_ceilings c;
        bool helps;
    };
    const int bytes = long_path_buffer_bytes;
    const row rows[] = {
        {{4194304, 212992}, false},    // common defaults: the kernel grows it to 4 MB itself
        {{6291456, 4194304}, false},
        {{65536, 4194304}, true},      // a low ceiling of its own: setting gives 3 MB
        {{65536, 16384}, false},       // setting would give only 32 KB
        {{1048576, 1048576}, true},    // 2 MB set beats a 1 MB ceiling
        {{0, 0}, false},               // nothing known: left alone
    };
    for (const row& r : rows)
        EXPECT_EQ(setting_helps(r.c, bytes), r.helps) << r.c.auto_ceiling << " " << r.c.set_ceiling;
}

int buffer_of(int fd, int which) {
    int v = 0;
    socklen_t n = sizeof v;
    getsockopt(fd, SOL_SOCKET, which, &v, &n);
    return v;
}

TEST(PathBuffers, SocketsOfANamespaceWithLowCeilingsAreSized) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    vyn::test::net_namespace ns("pbuf");
    ASSERT_TRUE(ns.ok());
    for (int which : {SO_SNDBUF, SO_RCVBUF}) {
        SCOPED_TRACE(which == SO_SNDBUF ? "send" : "receive");
        int kept = 0, sized = 0, before = 0;
        std::string core_max;
        ASSERT_TRUE(ns.exec(which == SO_SNDBUF ? "cat /proc/sys/net/core/wmem_max" : "cat /proc/sys/net/core/rmem_max",
                            &core_max));
        ASSERT_TRUE(ns.run([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const int before = buffer_of(fd, which);
            size_for_long_path(fd, which);
            kept = buffer_of(fd, which) == before;
            ::close(fd);
        }));
        EXPECT_TRUE(kept) << "the kernel's own sizing reaches a long path's worth here";
        ASSERT_TRUE(ns.exec(which == SO_SNDBUF ? "sysctl -qw net.ipv4.tcp_wmem='4096 16384 65536'"
                                               : "sysctl -qw net.ipv4.tcp_rmem='4096 65536 65536'"));
        ASSERT_TRUE(ns.run([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            before = buffer_of(fd, which);
            size_for_long_path(fd, which);
            sized = buffer_of(fd, which);
            ::close(fd);
        }));
        // A set size is capped at the core maximum, which this test leaves as it is.
        if (std::stoll(core_max) >= long_path_buffer_bytes) EXPECT_GE(sized, long_path_buffer_bytes);
        else if (2 * std::stoll(core_max) <= 65536) EXPECT_EQ(sized, before);
    }
}

}  // namespace
