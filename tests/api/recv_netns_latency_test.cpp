// Send-to-capture latency of each transport between two namespaces: a
// sender that paces 1080p pictures itself (so that the library stamps each
// frame as it is handed over) and a receiver that decodes them. Multi-TCP
// spreads each frame over 7/8 of a frame time when its congestion control is
// on, so its frames arrive most of a frame time later than with it off, or
// than at a receiver on the sender's machine, which it never paces. The
// medians of every transport are printed, for the README's comparison.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/time/clocks.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"
#include "support/child_report.h"
#include "support/netns.h"
#include "tools/test_pattern.h"
#include "vyn.h"

using namespace vyn::reference::recv;
using clock_type = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int frames = 60;
#else
constexpr int frames = 240;
#endif
constexpr int warm_up = 30;  // frames before these may meet a keyframe request or a transport still settling
constexpr int width = 1920, height = 1080, rate_n = 30000, rate_d = 1001;
constexpr double frame_ms = 1000.0 * rate_d / rate_n;

struct latency_row {
    const char* name;
    const char* send_json;
    const char* recv_json;
    const char* mode;
    bool one_machine = false;  // the receiver beside the sender, over loopback
};

constexpr const char* only_tcp_offered =
    R"({"vyn.unicast.recv.enable":false,"vyn.tcp.recv.enable":false,"vyn.rudp.recv.enable":false,"vyn.multicast.recv.enable":false})";

const latency_row rows[] = {
    {"tcp_connection", R"({"vyn.tcp.send.enable":false,"vyn.rudp.send.enable":false})", only_tcp_offered, "single-tcp"},
    {"multi_tcp_paced", R"({"vyn.rudp.send.enable":false})", "{}", "multi-tcp"},
    {"multi_tcp_unpaced", R"({"vyn.rudp.send.enable":false,"vyn.tcp.send.congestion_control":false})", "{}",
     "multi-tcp"},
    {"udp_unicast", R"({"vyn.rudp.send.enable":false,"vyn.tcp.send.enable":false,"vyn.unicast.send.enable":true})",
     "{}", "udp-unicast"},
    {"quic", "{}", "{}", "rudp"},
    {"multi_tcp_paced_one_machine", R"({"vyn.rudp.send.enable":false})", R"({"vyn.tcp.recv.loopback":true})",
     "multi-tcp", true},
};

// The sender's process: one picture a frame time, on its own clock.
int send_paced(const latency_row& row) {
    VYNlib_send_create_t create;
    const std::string name = "latency " + std::to_string(getpid());
    create.name = name.c_str();
    create.pace_video = false;
    VYNlib_send_instance_t s = VYNlib_send_create_v2(&create, row.send_json);
    if (s == nullptr) return 10;
    if (VYNlib_send_get_no_connections(s, 15000) == 0) return 11;
    std::vector<std::vector<std::uint8_t>> pictures;
    for (int k = 0; k < 4; ++k) pictures.push_back(vyn::test_pattern::noisy_uyvy_picture(width, height, k));
    const auto start = clock_type::now() + std::chrono::milliseconds(500);  // the receiver's transports settle
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(std::int64_t(i) * 1000000 * rate_d / rate_n));
        VYNlib_video_frame_v2_t v;
        v.width = width;
        v.height = height;
        v.fourcc = VYNlib_fourcc_UYVY;
        v.rate_numerator = rate_n;
        v.rate_denominator = rate_d;
        v.data = pictures[std::size_t(i) % pictures.size()].data();
        v.stride = 2 * width;
        v.timestamp = 0;  // stamped by the library at the call
        VYNlib_send_send_video_v2(s, &v);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    VYNlib_send_destroy(s);
    return 0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct measured {
    std::string mode;
    std::vector<double> latency_ms;
};

measured receive(const std::string& url, const char* json) {
    static const std::string name = "latency receiver " + std::to_string(getpid());
    wrapper_options o;
    o.receiver_name = name.c_str();
    o.json = json;
    VYNlib_source_t source;
    source.url = url.c_str();
    receiver_wrapper r(&source, o);
    measured out;
    int seen = 0;
    auto quiet_since = clock_type::now();
    const auto end = clock_type::now() + std::chrono::seconds(frames / 30 + 30);
    while (clock_type::now() < end && (seen == 0 || clock_type::now() - quiet_since < std::chrono::seconds(2))) {
        VYNlib_video_frame_v2_t v;
        if (r.capture_v3(&v, nullptr, nullptr, 200) != 1) continue;
        const std::int64_t now = time_now_100ns();
        quiet_since = clock_type::now();
        if (seen++ == 0) out.mode = r.status_value("video-receive-mode");
        if (seen > warm_up) out.latency_ms.push_back(double(now - v.timestamp) / 10000.0);
        r.context().video_allocator.free_video_v2(&v);
    }
    return out;
}

struct row_result {
    std::string mode;
    std::size_t count = 0;
    double median_ms = 0;
};

row_result measure(const latency_row& row) {
    vyn::test::net_namespace snd("tlsnd"), rcv("tlrcv");
    vyn::test::veth_pair link({&snd, "10.200.170.1/24", ""}, {&rcv, "10.200.170.2/24", ""});
    if (!link.ok()) return {};
    // Both ends are processes of their own, forked one after the other from
    // this thread alone: a child forked while another thread of the parent
    // holds a lock may wait for it for ever. The receiver gets a process of
    // its own for each transport too, so that a QUIC endpoint an earlier
    // receiver left in an earlier namespace cannot take this one's place.
    auto sender = vyn::test::child_report::start([&](int fd) {
        const int status = setns(snd.fd(), CLONE_NEWNET) == 0 ? send_paced(row) : 12;
        const std::string line = std::to_string(status);
        (void)!write(fd, line.data(), line.size());
    });
    auto receiver = vyn::test::child_report::start([&](int fd) {
        if (setns((row.one_machine ? snd : rcv).fd(), CLONE_NEWNET) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the sender's child makes it
        const measured m = receive(row.one_machine ? "127.0.0.1:5961" : "10.200.170.1:5961", row.recv_json);
        const std::string line = m.mode + " " + std::to_string(m.latency_ms.size()) + " " +
                                 std::to_string(median(m.latency_ms));
        (void)!write(fd, line.data(), line.size());
    });
    bool exited = false, sender_exited = false;
    std::istringstream report(receiver.finish(exited));
    EXPECT_EQ(sender.finish(sender_exited), "0") << "the sender's process failed";
    EXPECT_TRUE(sender_exited);
    row_result r;
    if (!exited || !(report >> r.mode >> r.count >> r.median_ms)) return {};
    return r;
}

// Load on the machine delays every transport alike; the pacing comes on
// top, so it is told apart by the paced row's own median and by the gap
// between the paced and unpaced rows, measured one after the other.
TEST(recv_netns_latency, multi_tcp_pacing_costs_most_of_a_frame_time) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    double paced = 0, unpaced = 0, one_machine = 0;
    for (const latency_row& row : rows) {
        SCOPED_TRACE(row.name);
        const row_result r = measure(row);
        std::printf("%s: %s, %zu frames, median latency %.1f ms (frame time %.1f ms)\n", row.name, r.mode.c_str(),
                    r.count, r.median_ms, frame_ms);
        std::fflush(stdout);
        EXPECT_EQ(r.mode, row.mode);
        EXPECT_GT(r.count, std::size_t((frames - warm_up) / 2));
        if (std::string(row.name) == "multi_tcp_paced") paced = r.median_ms;
        if (std::string(row.name) == "multi_tcp_unpaced") unpaced = r.median_ms;
        if (row.one_machine) one_machine = r.median_ms;
    }
    // The last packet of a frame leaves 7/8 of a frame time after the first.
    EXPECT_GT(paced, 0.75 * frame_ms);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' builds encode slower than the frame rate: frames wait
    // in the sender's queue for a time that no gap would stand out from.
    EXPECT_GT(paced - unpaced, 0.5 * frame_ms);
    // A receiver on the sender's machine is not paced.
    EXPECT_GT(paced - one_machine, 0.5 * frame_ms);
#else
    (void)unpaced, (void)one_machine;
#endif
}

}  // namespace
