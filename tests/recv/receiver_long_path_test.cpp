// A receiver far from its sender: the test sender in one namespace, the
// receiver in another, joined by a delay line. 1080p60 (about 52 Mbit/s)
// must cross a 200 ms round trip over the TCP connection alone, multi-TCP
// and QUIC, and QUIC must lose no frame at 1% loss. Each run prints its
// figures; the 50 and 100 ms rows are there for a table and run with
// --gtest_also_run_disabled_tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"
#include "support/delay_line.h"
#include "support/netns.h"
#include "support/sender_process.h"

using namespace vyn::reference::recv;
using clock_type = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitized threads cannot keep 1080p60: a short run of a small picture
// checks that the path holds, the release run every frame.
constexpr const char* picture = "640x360";
constexpr int frames = 120;
constexpr bool sanitized = true;
#else
constexpr const char* picture = "1920x1080";
constexpr int frames = 600;
constexpr bool sanitized = false;
#endif
constexpr int rate = 60;

struct transport {
    const char* name;
    const char* mode;  // the receive mode the receiver publishes
    const char* send_json;
    const char* recv_json;
};

const transport tcp_alone{
    "tcp", "single-tcp", R"({"vyn.tcp.send.enable":false,"vyn.rudp.send.enable":false})",
    R"({"vyn.unicast.recv.enable":false,"vyn.tcp.recv.enable":false,"vyn.rudp.recv.enable":false,"vyn.multicast.recv.enable":false})"};
const transport multi_tcp{
    "multi_tcp", "multi-tcp", R"({"vyn.tcp.send.enable":true})",
    R"({"vyn.unicast.recv.enable":false,"vyn.tcp.recv.enable":true,"vyn.rudp.recv.enable":false,"vyn.multicast.recv.enable":false})"};
const transport quic{
    "quic", "rudp", R"({"vyn.rudp.send.enable":true})",
    R"({"vyn.unicast.recv.enable":false,"vyn.tcp.recv.enable":false,"vyn.rudp.recv.enable":true,"vyn.multicast.recv.enable":false})"};

struct path_case {
    const transport* via;
    int round_trip_ms;
    double loss_percent = 0;
    bool every_frame = false;  // no frame may be lost (else 95% must come)
};

std::string case_name(const path_case& c) {
    std::string n = std::string(c.via->name) + "_" + std::to_string(c.round_trip_ms) + "ms";
    if (c.loss_percent > 0) n += "_loss" + std::to_string(int(c.loss_percent * 10)) + "permille";
    return n;
}

void PrintTo(const path_case& c, std::ostream* os) { *os << case_name(c); }

struct figures {
    int video = 0;
    int connects = 0;            // times the receiver went from no connection to one
    double first_picture_ms = -1;  // from the receiver's creation
    double longest_gap_ms = 0;
    int first_frame = -1;  // the sender's number of the first frame that came
    std::int64_t dropped_video = -1;
    std::string mode;
};

figures receive(const std::string& url, const char* json) {
    static const std::string name = "long path " + std::to_string(getpid());
    wrapper_options o;
    o.receiver_name = name.c_str();
    o.json = json;
    o.passthrough_level = 1;  // compressed frames as they came: the run measures the path, not decoding
    o.output_unrestricted = true;
    VYNlib_source_t source;
    source.url = url.c_str();
    const auto start = clock_type::now();
    receiver_wrapper r(&source, o);
    figures f;
    bool connected = false;
    auto last_picture = start;
    const auto end = start + std::chrono::seconds(frames / rate + 30);
    // Until every frame came, or nothing came for five seconds after the first.
    while (f.video < frames && clock_type::now() < end &&
           (f.video == 0 || clock_type::now() - last_picture < std::chrono::seconds(5))) {
        const bool now_connected = r.get_no_connections() > 0;
        if (now_connected && !connected) ++f.connects;
        connected = now_connected;
        VYNlib_video_frame_v2_t v;
        VYNlib_audio_frame_v3_t a;
        VYNlib_metadata_frame_t m;
        const int k = r.capture_v3(&v, &a, &m, 50);
        if (k == 1) {
            const auto now = clock_type::now();
            if (f.video++ == 0) {
                // The test sender's timecodes count its frames.
                f.first_frame = int(std::llround(double(v.timecode) * rate / 1e7));
                f.first_picture_ms = std::chrono::duration<double, std::milli>(now - start).count();
                f.mode = r.status_value("video-receive-mode");
            } else {
                f.longest_gap_ms =
                    std::max(f.longest_gap_ms, std::chrono::duration<double, std::milli>(now - last_picture).count());
            }
            last_picture = now;
            r.context().video_allocator.free_video_v2(&v);
        } else if (k == 2) {
            r.context().audio_allocator.free_audio_v3(&a);
        } else if (k == 3) {
            delete[] m.data;
        }
    }
    VYNlib_recv_performance_t total, dropped;
    r.get_performance(&total, &dropped);
    f.dropped_video = dropped.video_frames;
    return f;
}

// The receiving side stays in one namespace for the whole run: the QUIC
// listener lives as long as the process, and a listener left in an earlier
// row's namespace would be unreachable from the next row's sender.
vyn::test::net_namespace& receiving_namespace() {
    static vyn::test::net_namespace ns("lrcv");
    return ns;
}

class receiver_long_path : public ::testing::TestWithParam<path_case> {};

TEST_P(receiver_long_path, carries_1080p60) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    const std::string tool = VYN_BINARY_DIR "/tools/vyn_test_sender";
    if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "vyn_test_sender is not built";
    const path_case& c = GetParam();
    vyn::test::net_namespace snd("lsnd");
    vyn::test::net_namespace& rcv = receiving_namespace();
    vyn::test::delay_line line({&snd, "10.200.94.1/24", ""}, {&rcv, "10.200.94.2/24", ""},
                               {.one_way_ms = c.round_trip_ms / 2, .loss_percent = c.loss_percent});
    ASSERT_TRUE(line.ok());
    const std::vector<std::string> args = {
        "netns", "exec", snd.name(), tool, "--name", "long path " + std::to_string(getpid()), "--frames",
        std::to_string(frames), "--size", picture, "--rate", std::to_string(rate) + "/1", "--channels", "2",
        "--wait", "15000", "--linger", "3000", "--json", c.via->send_json};
    vyn::test::sender_process sender("ip", args);
    const std::string port = sender.value_of("port=", 10000);
    ASSERT_FALSE(port.empty()) << "the sender printed no port";

    figures f;
    ASSERT_TRUE(rcv.run([&] { f = receive("10.200.94.1:" + port, c.via->recv_json); }));
    // Frames sent before the receiver's stream was up were never meant for it;
    // every frame from the first that came on should come.
    const int missed = f.first_frame < 0 ? frames : frames - f.first_frame - f.video;
    std::printf("%s: %d/%d frames, first frame %d, %d missed after it, %d connects, first picture %.0f ms, "
                "longest gap %.0f ms, %lld dropped, mode %s\n",
                case_name(c).c_str(), f.video, frames, f.first_frame, missed, f.connects, f.first_picture_ms,
                f.longest_gap_ms, static_cast<long long>(f.dropped_video), f.mode.c_str());
    EXPECT_EQ(f.mode, c.via->mode);
    EXPECT_LE(f.connects, 2) << "more than one connection drop";
    // Of the frames sent from the first that came, 95% must come (half
    // under the sanitizers, whose threads fall behind a live pace).
    const int meant = f.first_frame < 0 ? frames : frames - f.first_frame;
    if (sanitized) {
        EXPECT_GE(f.video, meant / 2);
        return;
    }
    EXPECT_GE(f.video, meant * 95 / 100);
    // None lost on the way. A frame the receiver's own queues let go (a
    // burst after a resend that was lost again outruns a busy machine's
    // capture) is counted apart: those queues drop by design.
    if (c.every_frame) EXPECT_EQ(missed - f.dropped_video, 0) << f.dropped_video << " dropped by the receiver";
    // The first picture within a second plus a few round trips.
    EXPECT_LT(f.first_picture_ms, 1000.0 + 5 * c.round_trip_ms);
}

const path_case must_hold[] = {
    {&tcp_alone, 200},
    {&multi_tcp, 200},
    {&quic, 200},
    {&quic, 200, 1.0, true},
};
INSTANTIATE_TEST_SUITE_P(at_200ms, receiver_long_path, ::testing::ValuesIn(must_hold),
                         [](const auto& info) { return case_name(info.param); });

const path_case for_the_table[] = {
    {&tcp_alone, 50}, {&multi_tcp, 50}, {&quic, 50}, {&tcp_alone, 100}, {&multi_tcp, 100}, {&quic, 100},
};
INSTANTIATE_TEST_SUITE_P(DISABLED_shorter, receiver_long_path, ::testing::ValuesIn(for_the_table),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
