/*
 * Moves the calling process into a new network namespace and brings its loopback up, directly as
 * root or by way of a user namespace otherwise. On failure the reason goes to stderr and into a
 * shared string, which a registered gtest environment shows when it skips the tests.
 */
#include "tests/support/private_network.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vyn::test {
namespace {

bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel takes a uid map in one write only, so a short write is a failure and is not
    // continued.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool loopback_up() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        // A new namespace starts with lo down. The flags were read first so that the others are
        // kept.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(s);
    return ok;
}

// Unprivileged: a user namespace mapping only our own uid, so the program
// keeps its identity (and its files) but may configure its own network.
bool enter_as_user() {
    // Read before unshare: until the map is written, the new user namespace reports the overflow
    // uid instead.
    const uid_t uid = ::geteuid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    return write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
}

std::string& failure() {
    // Local static, so it is built on first use even during static initialisation.
    static std::string text;
    return text;
}

class skip_all : public ::testing::Environment {
public:
    void SetUp() override { GTEST_SKIP() << failure(); }
};

}  // namespace

bool use_private_network() {
    const bool entered = ::geteuid() == 0 ? ::unshare(CLONE_NEWNET) == 0 : enter_as_user();
    const int error = errno;
    if (entered && loopback_up()) return true;
    failure() = "cannot make a private network namespace (" + std::string(std::strerror(error)) +
                "): these tests announce senders and browse by multicast DNS, which must not reach this "
                "machine's network; run as root or allow user namespaces";
    std::fprintf(stderr, "%s\n", failure().c_str());
    ::testing::AddGlobalTestEnvironment(new skip_all);
    return false;
}

}  // namespace vyn::test
