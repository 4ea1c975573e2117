// UDP unicast with parity over a link that drops 1% of the datagrams at
// random: a sender in one namespace sends compressed Tavicor frames whose
// bytes follow from their index, a receiver in the other takes them as they
// came (compressed passthrough). A frame may go missing; none arrives damaged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"
#include "support/netns.h"
#include "tools/test_pattern.h"
#include "vyn.h"

using namespace vyn::reference::recv;
using clock_type = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int frames = 120;
#else
constexpr int frames = 600;
#endif
constexpr std::size_t frame_bytes = 150000;

std::vector<std::uint8_t> frame_of(std::uint32_t index) {
    return vyn::test_pattern::compressed_stand_in(index, frame_bytes);
}

// The sender's process: sends every frame once a receiver is there.
int send_frames() {
    VYNlib_send_create_t create;
    const std::string name = "loss " + std::to_string(getpid());
    create.name = name.c_str();
    VYNlib_send_instance_t s = VYNlib_send_create_v2(&create, R"({"vyn.unicast.send.enable":true})");
    if (s == nullptr) return 10;
    if (VYNlib_send_get_no_connections(s, 15000) == 0) return 11;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the receiver's transports settle
    for (int i = 0; i < frames; ++i) {
        const std::vector<std::uint8_t> bytes = frame_of(std::uint32_t(i));
        VYNlib_video_frame_v2_t v = vyn::test_pattern::tavicor_1080p60_frame(bytes);
        VYNlib_send_send_video_v2(s, &v);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    VYNlib_send_destroy(s);
    return 0;
}

struct outcome {
    int delivered = 0, damaged = 0, out_of_order = 0;
    std::string mode;
};

outcome receive(const std::string& url) {
    static const std::string name = "loss receiver " + std::to_string(getpid());
    wrapper_options o;
    o.receiver_name = name.c_str();
    o.json = R"({"vyn.unicast.recv.enable":true,"vyn.tcp.recv.enable":false,"vyn.rudp.recv.enable":false,"vyn.multicast.recv.enable":false})";
    o.passthrough_level = 1;
    o.output_unrestricted = true;
    VYNlib_source_t source;
    source.url = url.c_str();
    receiver_wrapper r(&source, o);
    outcome out;
    std::int64_t last = -1;
    auto quiet_since = clock_type::now();
    const auto end = clock_type::now() + std::chrono::seconds(frames / 60 + 40);
    // Until the last frame came, or nothing came for three seconds after
    // the first one.
    while (clock_type::now() < end && last < frames - 1 &&
           (out.delivered == 0 || clock_type::now() - quiet_since < std::chrono::seconds(3))) {
        VYNlib_video_frame_v2_t v;
        if (r.capture_v3(&v, nullptr, nullptr, 200) != 1) continue;
        quiet_since = clock_type::now();
        if (out.delivered++ == 0) out.mode = r.status_value("video-receive-mode");
        std::uint32_t index = 0;
        const bool sized = v.stride >= 8 && std::size_t(v.stride) == frame_bytes;
        if (sized) std::memcpy(&index, v.data + 4, 4);
        const std::vector<std::uint8_t> expected = frame_of(index);
        if (!sized || index >= std::uint32_t(frames) || std::memcmp(v.data, expected.data(), frame_bytes) != 0)
            ++out.damaged;
        else if (std::int64_t(index) <= last)
            ++out.out_of_order;
        else
            last = index;
        r.context().video_allocator.free_video_v2(&v);
    }
    return out;
}

TEST(recv_netns_loss, udp_with_parity_over_one_percent_loss_delivers_no_damaged_frame) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    vyn::test::net_namespace snd("lsnd"), rcv("lrcv");
    vyn::test::veth_pair link({&snd, "10.200.74.1/24", ""}, {&rcv, "10.200.74.2/24", ""});
    ASSERT_TRUE(link.ok());
    // Only the stream's datagrams: the connection and discovery pass.
    ASSERT_TRUE(rcv.add_random_loss("input", 1, "udp dport 6960-8000"));
    std::thread sender([&] { EXPECT_EQ(snd.run_in_child(send_frames), 0); });
    outcome o;
    ASSERT_TRUE(rcv.run([&] {
        // The sender listens once its child has made it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        o = receive("10.200.74.1:5961");
    }));
    sender.join();
    std::printf("loss run: %d of %d frames delivered, %d damaged\n", o.delivered, frames, o.damaged);
    EXPECT_EQ(o.mode, "udp-unicast");
    EXPECT_EQ(o.damaged, 0);
    EXPECT_EQ(o.out_of_order, 0);
    // Parity rebuilds most groups that lost a datagram: far more than the
    // frames a 1% loss would touch without it arrive.
    EXPECT_GT(o.delivered, frames * 3 / 4);
}

}  // namespace
