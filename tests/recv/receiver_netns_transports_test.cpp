// The test sender in one network namespace, a receiver in another, joined by
// a veth pair; the receiver offers one transport only (UDP unicast, multi-TCP,
// multicast or QUIC). 1080p60 video and
// 48 kHz stereo audio arrive whole and in order over it, and the receive
// mode names it. A minute per transport in the release build, a few seconds
// under the sanitizers; 2160p60 over multi-TCP (frames over 1 MB) for 20 s.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"
#include "support/netns.h"
#include "support/sender_process.h"
#include "tools/test_pattern.h"

using namespace vyn::reference::recv;
using clock_type = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitized threads are several times slower: a stream adapter held up past
// its socket's buffer loses a frame now and then, so these runs check the
// path and the order, the release runs every frame.
constexpr int long_run = 3, short_run = 2, frames_may_miss = 4;
#else
constexpr int long_run = 60, short_run = 20, frames_may_miss = 0;
#endif
constexpr int rate = 60, samples_per_frame = 48000 / rate;

struct transport_case {
    const char* name;
    const char* mode;       // the receive mode the receiver publishes
    const char* recv_json;  // offers that transport only
    const char* send_json;
    bool multicast;
    const char* size = "1920x1080";
    int seconds = long_run;
    std::int64_t largest_at_least = 0;  // bytes of the largest compressed frame
    const char* linger_ms = "3000";     // how long the sender stays after its last frame
};

constexpr const char* multi_tcp_only =
    R"({"vyn.unicast.recv.enable":false,"vyn.tcp.recv.enable":true,"vyn.rudp.recv.enable":false,"vyn.multicast.recv.enable":false})";

const transport_case cases[] = {
    {"udp_unicast", "udp-unicast",
     R"({"vyn.unicast.recv.enable":true,"vyn.tcp.recv.enable":false,"vyn.rudp.recv.enable":false,"vyn.multicast.recv.enable":false})",
     R"({"vyn.unicast.send.enable":true})", false},
    {"multi_tcp", "multi-tcp", multi_tcp_only, R"({"vyn.tcp.send.enable":true})", false},
    {"udp_multicast", "udp-multicast",
     R"({"vyn.unicast.recv.enable":false,"vyn.tcp.recv.enable":false,"vyn.rudp.recv.enable":false,"vyn.multicast.recv.enable":true})",
     R"({"vyn.multicast.send.enable":true})", true},
    {"quic", "rudp",
     R"({"vyn.unicast.recv.enable":false,"vyn.tcp.recv.enable":false,"vyn.rudp.recv.enable":true,"vyn.multicast.recv.enable":false})",
     R"({"vyn.rudp.send.enable":true})", false},
    {"multi_tcp_2160p", "multi-tcp", multi_tcp_only, R"({"vyn.tcp.send.enable":true})", false, "3840x2160", short_run, 1 << 20},
    // Destroyed at once after its last send: the frames still being paced
    // out arrive all the same.
    {"multi_tcp_no_linger", "multi-tcp", multi_tcp_only, R"({"vyn.tcp.send.enable":true})", false, "1920x1080", 1, 0, "0"},
};

struct tally {
    int video = 0, texts = 0;
    std::int64_t audio_samples = 0;
    bool in_order = true, texts_in_order = true;
    std::int64_t dropped_video = -1, dropped_audio = -1, largest = 0;
    int gaps = 0;
    std::string video_mode, audio_mode;
};

// Captures until every frame of the run has come or the deadline passes.
tally receive(const std::string& url, const char* json, int frames, int seconds) {
    static const std::string name = "netns transports " + std::to_string(getpid());
    wrapper_options o;
    o.receiver_name = name.c_str();
    o.json = json;
    o.passthrough_level = 1;  // compressed frames as they came: the run measures transport, not decoding
    o.output_unrestricted = true;
    VYNlib_source_t source;
    source.url = url.c_str();
    receiver_wrapper r(&source, o);
    tally t;
    std::int64_t last = INT64_MIN;
    const auto end = clock_type::now() + std::chrono::seconds(seconds + 40);
    // Until every frame came, or nothing came for five seconds after the
    // first one (a missing frame then ends the run soon).
    auto heard = clock_type::now();
    while ((t.video < frames || t.texts < frames || t.audio_samples < std::int64_t(frames) * samples_per_frame) &&
           clock_type::now() < end && (t.texts == 0 || clock_type::now() - heard < std::chrono::seconds(5))) {
        VYNlib_video_frame_v2_t v;
        VYNlib_audio_frame_v3_t a;
        VYNlib_metadata_frame_t m;
        const int k = r.capture_v3(&v, &a, &m, 200);
        if (k >= 1 && k <= 3) heard = clock_type::now();
        if (k == 1) {
            if (v.timestamp <= last) t.in_order = false;
            if (last != INT64_MIN && v.timestamp - last > 250000) ++t.gaps;  // over 1.5 frame times of 100 ns
            last = v.timestamp;
            t.largest = std::max<std::int64_t>(t.largest, v.stride);  // compressed: the frame's size
            // Read while the stream runs: the end of the run disconnects.
            if (t.video++ == 0) t.video_mode = r.status_value("video-receive-mode");
            r.context().video_allocator.free_video_v2(&v);
        } else if (k == 2) {
            if (t.audio_samples == 0) t.audio_mode = r.status_value("audio-receive-mode");
            t.audio_samples += a.sample_count;
            r.context().audio_allocator.free_audio_v3(&a);
        } else if (k == 3) {
            const std::string text = m.data;
            delete[] m.data;
            if (text.rfind("<test_frame ", 0) == 0) {
                if (text != vyn::test_pattern::metadata_text(t.texts)) t.texts_in_order = false;
                ++t.texts;
            }
        }
    }
    VYNlib_recv_performance_t total, dropped;
    r.get_performance(&total, &dropped);
    t.dropped_video = dropped.video_frames;
    t.dropped_audio = dropped.audio_frames;
    return t;
}

class receiver_netns_transports : public ::testing::TestWithParam<transport_case> {};

TEST_P(receiver_netns_transports, carries_1080p60_and_stereo_whole_and_in_order) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    const std::string tool = VYN_BINARY_DIR "/tools/vyn_test_sender";
    if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "vyn_test_sender is not built";
    const transport_case& c = GetParam();
    vyn::test::net_namespace snd("tsnd"), rcv("trcv");
    vyn::test::veth_pair link({&snd, "10.200.73.1/24", ""}, {&rcv, "10.200.73.2/24", ""});
    ASSERT_TRUE(link.ok());
    if (c.multicast) {
        ASSERT_TRUE(snd.enable_multicast(link.name_a()));
        ASSERT_TRUE(rcv.enable_multicast(link.name_b()));
    }
    const int frames = c.seconds * rate;
    std::vector<std::string> args = {"netns", "exec", snd.name(), tool, "--name", "transports " + std::to_string(getpid()),
                                     "--frames", std::to_string(frames), "--size", c.size, "--rate",
                                     std::to_string(rate) + "/1", "--channels", "2", "--wait", "15000", "--linger",
                                     c.linger_ms, "--json", c.send_json};
    if (c.largest_at_least > 0) args.push_back("--noise");  // large frames
    vyn::test::sender_process sender("ip", args);
    const std::string port = sender.value_of("port=", 10000);
    ASSERT_FALSE(port.empty()) << "the sender printed no port";

    tally t;
    ASSERT_TRUE(rcv.run([&] { t = receive("10.200.73.1:" + port, c.recv_json, frames, c.seconds); }));
    EXPECT_GE(t.video, frames - frames_may_miss) << t.gaps << " gaps in the timestamps";
    EXPECT_LE(t.video, frames);
    EXPECT_GE(t.audio_samples, std::int64_t(frames - frames_may_miss) * samples_per_frame);
    EXPECT_EQ(t.texts, frames);
    EXPECT_TRUE(t.in_order);
    EXPECT_TRUE(t.texts_in_order);
    EXPECT_EQ(t.dropped_video, 0);
    EXPECT_EQ(t.dropped_audio, 0);
    EXPECT_EQ(t.video_mode, c.mode);
    EXPECT_EQ(t.audio_mode, c.mode);
    EXPECT_GE(t.largest, c.largest_at_least);
}

INSTANTIATE_TEST_SUITE_P(each_transport, receiver_netns_transports, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
