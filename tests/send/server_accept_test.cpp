// Accepting goes on through a shortage of descriptors: this program runs on
// its own, so lowering its descriptor limit touches no other test.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/sender_server_fixture.h"

using namespace std::chrono_literals;

namespace {

class accepting : public vyn::test::sender_server_fixture {};

TEST_F(accepting, RunsOutOfDescriptorsThenAcceptsAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own checks need descriptors of their own while none are left.
    GTEST_SKIP() << "runs in the plain build: the sanitizer runtimes fail without free descriptors";
#endif
    start();
    vyn::test::raw_receiver early;
    ASSERT_TRUE(early.open());  // its socket exists before the shortage
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    // No descriptor is left for the server: its accept fails with EMFILE
    // and is tried again after a pause, for as long as the shortage lasts.
    ASSERT_TRUE(early.connect(s->port()));
    std::this_thread::sleep_for(300ms);
    for (int fd : fillers) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_TRUE(early.read_text("<vyn_version", 10s));  // the accept may still be in its pause
    EXPECT_TRUE(s->is_running());
    vyn::test::raw_receiver later;
    ASSERT_TRUE(later.connect(s->port()));
    EXPECT_TRUE(later.read_text("<vyn_version", 10s));
    EXPECT_EQ(s->connection_count(), 2u);
}

// A peer that resets its connection as soon as it is made can end both of
// the connection's threads before their handles are stored; the last thread
// then detaches its own handle. Before the handles were stored under the
// lock that detach takes, this ended the process (std::system_error from
// detaching an empty thread) and raced under the thread sanitizer.
TEST_F(accepting, PeersThatResetAtOnceLeaveTheServerRunning) {
    start();
    // Several peers at once, so the connection threads are scheduled unevenly.
    std::vector<std::thread> peers;
    std::atomic<int> failed_connects{0};
    for (int p = 0; p < 16; ++p)
        peers.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                vyn::test::raw_receiver r;
                if (!r.connect(s->port())) ++failed_connects;
                const linger reset{1, 0};
                setsockopt(r.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            }
        });
    for (auto& t : peers) t.join();
    EXPECT_EQ(failed_connects.load(), 0);
    // The server may still be working through its accept queue, which is
    // served in order: once a later peer is welcomed, every reset peer has
    // been accepted, and only their ends remain to be counted.
    // It is refused while the connection cap is reached, so it tries again.
    vyn::test::raw_receiver later;
    bool welcomed = false;
    for (int attempt = 0; attempt < 10 && !welcomed; ++attempt) {
        later.close();
        ASSERT_TRUE(later.connect(s->port()));
        welcomed = later.read_text("<vyn_version", 30s).has_value();
    }
    ASSERT_TRUE(welcomed);
    for (int i = 0; i < 3000 && s->connection_count() > 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s->connection_count(), 1u) << "a reset peer's connection stays";
    EXPECT_TRUE(s->is_running());
}

}  // namespace
