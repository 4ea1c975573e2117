// H.264 and HEVC as an application receives them: a child process loads
// libvyn.so and captures the pictures that a stand-in sender sends; each
// equals ffmpeg's own decode of the stream.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <chrono>
#include <string>
#include <thread>

#include "support/child_report.h"
#include "support/h26x_packets.h"
#include "support/h26x_streams.h"
#include "support/raw_sender_peer.h"
#include "vyn.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using vyn::test::raw_sender_peer;

namespace {

// The child's whole life: "equal/received" on `fd`, then exit.
[[noreturn]] void child(int fd, const std::string& url, const h26x_stream& s) {
    std::string result = "load";
    void* lib = dlopen(VYN_BINARY_DIR "/libvyn.so", RTLD_NOW | RTLD_LOCAL);
    auto create = lib ? reinterpret_cast<decltype(&VYNlib_recv_create_v3)>(dlsym(lib, "VYNlib_recv_create_v3")) : nullptr;
    auto capture = lib ? reinterpret_cast<decltype(&VYNlib_recv_capture_v3)>(dlsym(lib, "VYNlib_recv_capture_v3")) : nullptr;
    auto free_video = lib ? reinterpret_cast<decltype(&VYNlib_recv_free_video_v2)>(dlsym(lib, "VYNlib_recv_free_video_v2")) : nullptr;
    auto destroy = lib ? reinterpret_cast<decltype(&VYNlib_recv_destroy)>(dlsym(lib, "VYNlib_recv_destroy")) : nullptr;
    if (create && capture && free_video && destroy) {
        VYNlib_recv_create_v3_t settings;
        settings.source.url = url.c_str();
        VYNlib_recv_instance_t r = create(&settings);
        size_t received = 0, equal = 0;
        for (int tries = 0; r && received < s.reference.size() && tries < 200; ++tries) {
            VYNlib_video_frame_v2_t v;
            if (capture(r, &v, nullptr, nullptr, 100) != VYNlib_frame_kind_video) continue;
            if (v.fourcc == VYNlib_fourcc_UYVY && v.width == s.width && v.height == s.height &&
                planar_from_uyvy(v.data, v.stride, v.width, v.height, true) == s.reference[received])
                ++equal;
            ++received;
            free_video(r, &v);
        }
        result = std::to_string(equal) + "/" + std::to_string(received);
        if (r) destroy(r);
    }
    result += "\n";
    (void)!write(fd, result.data(), result.size());
    _exit(0);
}

// A live pace; under ThreadSanitizer the receiver's own threads take longer
// than that for a picture, and it would drop frames by design.
#if defined(__SANITIZE_THREAD__)
constexpr int frame_gap_ms = 150;
#else
constexpr int frame_gap_ms = 30;
#endif

class recv_h264_application : public testing::TestWithParam<const char*> {};

TEST_P(recv_h264_application, captured_pictures_equal_ffmpegs_decode) {
    std::string why;
    if (!h26x_streams_available(&why)) GTEST_SKIP() << why;
    ASSERT_EQ(access(VYN_BINARY_DIR "/libvyn.so", R_OK), 0) << "libvyn.so is not built";
    const h26x_stream& s = h26x_test_stream(GetParam());  // made before the child starts
    const uint32_t fourcc = s.codec == "h264" ? VYNlib_fourcc_H264 : VYNlib_fourcc_HEVC;
    raw_sender_peer peer;
    ASSERT_TRUE(peer.listening());
    auto c = vyn::test::child_report::start([&](int fd) { child(fd, peer.url(), s); });
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(peer.accept(10000));
    ASSERT_TRUE(peer.wait_for_text("<vyn_tally "));
    // At a live pace: a receiver drops the oldest frames that its application
    // has not taken. The first keyframe a few times more at the end brings
    // out held pictures.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (size_t i = 0; i < s.frames.size() + 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(frame_gap_ms));
        const bool tail = i >= s.frames.size();
        auto packet = h26x_packet(fourcc, s.frames[tail ? 0 : i], i == 0 || tail);
        packet[24] = uint8_t(i);  // the sender numbers its frames
        // The child hangs up once it has every picture.
        if (!peer.send_message(0, 3,
                               vyn::test::video_typed_header(fourcc, s.width, s.height, 30000, 1001, 0, int64_t(i),
                                                             int64_t(i) * 100),
                               packet))
            break;
    }
    const std::string all = std::to_string(s.reference.size());
    bool exited = false;
    EXPECT_EQ(c.finish(exited), all + "/" + all + "\n");
    EXPECT_TRUE(exited);
}

INSTANTIATE_TEST_SUITE_P(h26x, recv_h264_application, testing::Values("h264_ipp", "hevc_b"));

}  // namespace
