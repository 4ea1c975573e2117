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

#include "support/h26x_packets.h"
#include "support/h26x_streams.h"
#include "support/raw_sender_peer.h"
#include "vyn.h"

using vyn::test::raw_sender_peer;

namespace {

// A UYVY picture back to planar 4:2:0: luma, then the chroma of even rows.
std::vector<uint8_t> planar_from_uyvy(const VYNlib_video_frame_v2_t& f) {
    std::vector<uint8_t> y, u, v;
    for (int r = 0; r < f.height; ++r) {
        const uint8_t* row = f.data + ptrdiff_t(r) * f.stride;
        for (int x = 0; x < f.width; ++x) y.push_back(row[2 * x + 1]);
        if (r % 2) continue;
        for (int x = 0; x < f.width / 2; ++x) {
            u.push_back(row[4 * x]);
            v.push_back(row[4 * x + 2]);
        }
    }
    y.insert(y.end(), u.begin(), u.end());
    y.insert(y.end(), v.begin(), v.end());
    return y;
}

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
                planar_from_uyvy(v) == s.reference[received])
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

class recv_h264_application : public testing::TestWithParam<const char*> {};

TEST_P(recv_h264_application, captured_pictures_equal_ffmpegs_decode) {
    std::string why;
    if (!h26x_streams_available(&why)) GTEST_SKIP() << why;
    ASSERT_EQ(access(VYN_BINARY_DIR "/libvyn.so", R_OK), 0) << "libvyn.so is not built";
    const h26x_stream& s = h26x_test_stream(GetParam());  // made before the child starts
    const uint32_t fourcc = s.codec == "h264" ? VYNlib_fourcc_H264 : VYNlib_fourcc_HEVC;
    raw_sender_peer peer;
    ASSERT_TRUE(peer.listening());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        child(fds[1], peer.url(), s);
    }
    close(fds[1]);
    ASSERT_TRUE(peer.accept(10000));
    ASSERT_TRUE(peer.wait_for_text("<vyn_tally "));
    // At a live pace: a receiver drops the oldest frames that its application
    // has not taken. The first keyframe a few times more at the end brings
    // out held pictures.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (size_t i = 0; i < s.frames.size() + 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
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
    char line[64] = {};
    size_t got = 0;
    while (got < sizeof line - 1) {
        const ssize_t n = read(fds[0], line + got, sizeof line - 1 - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    const std::string all = std::to_string(s.reference.size());
    EXPECT_EQ(std::string(line), all + "/" + all + "\n");
}

INSTANTIATE_TEST_SUITE_P(h26x, recv_h264_application, testing::Values("h264_ipp", "hevc_b"));

}  // namespace
