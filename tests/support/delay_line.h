// A long path between two network namespaces: a TAP device in each, and two
// threads that carry every Ethernet frame from one to the other a fixed time
// later (and may drop a share of them at random). The kernels here have no
// netem, so this is how a test gets a 200 ms round trip.
//
// Typical use:
//   vyn::test::net_namespace a("snd"), b("rcv");
//   vyn::test::delay_line line({&a, "10.200.90.1/24", ""}, {&b, "10.200.90.2/24", ""},
//                              {.one_way_ms = 100, .loss_percent = 1.0});
//   ASSERT_TRUE(line.ok());
//
// Frames wait in memory: nothing limits the link's rate, so a sender sees the
// round trip and not a bottleneck. Each direction queues at most
// `queue_bytes`; past that a frame is dropped and counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/support/netns.h"

namespace vyn::test {

struct delay_line_options {
    int one_way_ms = 50;          // each direction; the round trip is twice this
    double loss_percent = 0.0;    // frames dropped at random, each direction
    std::uint32_t seed = 1;       // of the loss, so a run can be repeated
    std::size_t queue_bytes = 256u << 20;
};

class delay_line {
public:
    // Both ends need an address with prefix ("10.200.90.1/24").
    delay_line(const veth_end& a, const veth_end& b, const delay_line_options& options);
    ~delay_line();
    delay_line(const delay_line&) = delete;
    delay_line& operator=(const delay_line&) = delete;

    bool ok() const { return ok_; }
    const std::string& name_a() const { return name_a_; }
    const std::string& name_b() const { return name_b_; }

    struct counts {
        std::uint64_t carried = 0, lost = 0, overflowed = 0;
    };
    // Direction 0 is a to b, 1 is b to a.
    counts direction(int which) const;

private:
    struct side_counts {
        std::atomic<std::uint64_t> carried{0}, lost{0}, overflowed{0};
    };
    void carry(int from_fd, int to_fd, std::uint32_t seed, side_counts& counts);

    delay_line_options options_;
    std::string name_a_, name_b_;
    int fd_a_ = -1, fd_b_ = -1, stop_fd_ = -1;
    side_counts counts_[2];
    std::thread a_to_b_, b_to_a_;
    bool ok_ = false;
};

}  // namespace vyn::test
