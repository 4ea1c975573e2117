// The shared DNS-SD connection when its wake-up pair cannot be made (the
// process is out of descriptors): it does not come up (running() is false)
// and its destruction returns.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "discovery/bonjour.h"
#include "support/child_report.h"

namespace {

// From here on this process's socketpair calls fail as they do when it is
// out of descriptors, while every other call works (the connection itself
// needs several descriptors, so a descriptor limit would stop it as well).
bool make_socketpair_fail() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socketpair, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EMFILE & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

TEST(BonjourConnection, WithoutItsWakeUpPairItDoesNotRunAndEndsAtOnce) {
    auto child = vyn::test::child_report::start([](int fd) {
        ::alarm(10);  // a destruction that hangs ends the child by a signal
        std::string report = "no filter";
        if (make_socketpair_fail()) {
            report = "made";
            {
                vyn::reference::mdns::bonjour connection;
                report += connection.running() ? " running" : " stopped";
            }
            report += " destroyed";
        }
        (void)!::write(fd, report.data(), report.size());
    });
    ASSERT_GT(child.pid, 0);
    bool exited = false;
    EXPECT_EQ(child.finish(exited), "made stopped destroyed");
    EXPECT_TRUE(exited);
}

}  // namespace
