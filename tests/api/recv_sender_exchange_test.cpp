// A receiver and the test sender, two processes on loopback: every picture
// once and in order and close to what was sent, the sound within 16-bit
// precision, metadata byte-exact both ways, the tally back to the sender.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/sender_process.h"
#include "tools/test_pattern.h"
#include "vyn.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using clock_type = std::chrono::steady_clock;
using vyn::test::sender_process;

namespace {

// A receiver of native frames on the port the sender prints; null when it
// printed none.
VYNlib_recv_instance_t native_receiver_of(sender_process& sender, const char* name) {
    std::string port;
    for (int i = 0; i < 4 && port.empty(); ++i) {
        const std::string l = sender.line(10000);
        if (l.rfind("port=", 0) == 0) port = l.substr(5);
        if (l.empty()) break;
    }
    if (port.empty()) {
        ADD_FAILURE() << "the sender printed no port";
        return nullptr;
    }
    const std::string url = "127.0.0.1:" + port;
    VYNlib_recv_create_v3_t s;
    s.source.url = url.c_str();
    s.output_format = VYNlib_recv_output_native;
    s.receiver_name = name;
    return VYNlib_recv_create_v3(&s);
}

// A received UYVY (or UYVA) picture against the one expected: the luma
// bytes, or with `chroma` every byte.
double psnr(const VYNlib_video_frame_v2_t& got, const std::vector<std::uint8_t>& sent, bool chroma = false) {
    double se = 0;
    for (int y = 0; y < got.height; ++y)
        for (int b = chroma ? 0 : 1; b < 2 * got.width; b += chroma ? 1 : 2) {
            const double d = double(got.data[std::size_t(y) * got.stride + b]) -
                             double(sent[std::size_t(y) * got.width * 2 + b]);
            se += d * d;
        }
    const double mse = se / (double(got.width) * got.height * (chroma ? 2 : 1));
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(recv_sender_exchange, video_audio_and_metadata_between_two_processes) {
    if (access(VYN_BINARY_DIR "/tools/vyn_test_sender", X_OK) != 0) GTEST_SKIP() << "vyn_test_sender is not built";
    // At 60 pictures a second the receiver's queues hold about 166 ms, so the test runs
    // alone (see tests/CMakeLists.txt): a thread held up longer drops a frame by design.
    const int frames = 60, w = 1920, h = 1080, rate = 60;
    sender_process sender(VYN_BINARY_DIR "/tools/vyn_test_sender", {"--name", "exchange " + std::to_string(getpid()), "--frames", std::to_string(frames), "--size",
                           "1920x1080", "--rate", std::to_string(rate) + "/1", "--channels", "2", "--wait", "10000",
                           "--linger", "3000"});
    VYNlib_recv_instance_t r = native_receiver_of(sender, "exchange receiver");
    ASSERT_NE(r, nullptr);
    VYNlib_tally_t tally;
    tally.on_program = true;
    VYNlib_recv_set_tally(r, &tally);
    const std::string back = "<from_receiver text=\"caf\xC3\xA9 &amp; co\"/>";
    VYNlib_metadata_frame_t kept;
    kept.data = const_cast<char*>(back.c_str());
    VYNlib_recv_add_connection_metadata(r, &kept);

    const int samples = 48000 / rate;
    int video = 0, audio_frames = 0, texts = 0;
    std::int64_t audio_samples = 0;
    float worst = 0;
    std::int64_t last_timestamp = INT64_MIN;
    bool in_order = true;
    std::vector<float> expected;
    // Pictures are compared on a thread of their own, so that capture keeps
    // pace with the sender; captured frames wait there, owned by the test.
    std::mutex checks_lock;
    std::condition_variable checks_ready;
    std::deque<std::pair<int, VYNlib_video_frame_v2_t>> checks;
    bool capturing = true;
    double lowest_psnr = 99;
    std::thread checker([&] {
        for (;;) {
            std::pair<int, VYNlib_video_frame_v2_t> item;
            {
                std::unique_lock<std::mutex> hold(checks_lock);
                checks_ready.wait(hold, [&] { return !checks.empty() || !capturing; });
                if (checks.empty()) return;
                item = checks.front();
                checks.pop_front();
            }
            lowest_psnr = std::min(lowest_psnr, psnr(item.second, vyn::test_pattern::uyvy_picture(w, h, item.first)));
            VYNlib_recv_free_video_v2(r, &item.second);
        }
    });
    const auto end = clock_type::now() + std::chrono::seconds(40);
    while ((video < frames || texts < frames || audio_samples < std::int64_t(frames) * samples) && clock_type::now() < end) {
        VYNlib_video_frame_v2_t v;
        VYNlib_audio_frame_v3_t a;
        VYNlib_metadata_frame_t m;
        const VYNlib_frame_kind_t k = VYNlib_recv_capture_v3(r, &v, &a, &m, 200);
        if (k == VYNlib_frame_kind_video) {
            EXPECT_EQ(v.width, w);
            EXPECT_EQ(v.height, h);
            if (v.timestamp <= last_timestamp) in_order = false;
            last_timestamp = v.timestamp;
            {
                std::lock_guard<std::mutex> hold(checks_lock);
                checks.emplace_back(video, v);
            }
            checks_ready.notify_one();
            ++video;
        } else if (k == VYNlib_frame_kind_audio) {
            EXPECT_EQ(a.channel_count, 2);
            EXPECT_EQ(a.sample_rate, 48000);
            vyn::test_pattern::audio_frame(expected, 2, a.sample_count, 48000, audio_samples);
            for (int c = 0; c < 2; ++c) {
                const float* got = reinterpret_cast<const float*>(a.data + std::size_t(c) * std::size_t(a.channel_stride));
                for (int i = 0; i < a.sample_count; ++i)
                    worst = std::max(worst, std::fabs(got[i] - expected[std::size_t(c) * std::size_t(a.sample_count) + std::size_t(i)]));
            }
            audio_samples += a.sample_count;
            ++audio_frames;
            VYNlib_recv_free_audio_v3(r, &a);
        } else if (k == VYNlib_frame_kind_metadata) {
            const std::string text = m.data;
            if (text.rfind("<test_frame ", 0) == 0) {
                EXPECT_EQ(text, vyn::test_pattern::metadata_text(texts));
                EXPECT_EQ(m.length, int(text.size() + 1));
                ++texts;
            }
            VYNlib_recv_free_metadata(r, &m);
        }
    }
    {
        std::lock_guard<std::mutex> hold(checks_lock);
        capturing = false;
    }
    checks_ready.notify_one();
    checker.join();
    EXPECT_EQ(video, frames);
    EXPECT_TRUE(in_order);
    EXPECT_GE(lowest_psnr, 40.0);
    EXPECT_EQ(audio_samples, std::int64_t(frames) * samples);
    EXPECT_LE(worst, 1.0f / 32767.0f * 1.01f);
    EXPECT_EQ(texts, frames);
    VYNlib_recv_performance_t total, dropped;
    VYNlib_recv_get_performance(r, &total, &dropped);
    EXPECT_EQ(dropped.video_frames, 0);
    EXPECT_EQ(dropped.audio_frames, 0);

    // What the sender heard from us.
    bool got_text = false, got_tally = false;
    for (std::string l = sender.line(5000); !l.empty() && !(got_text && got_tally); l = sender.line(5000)) {
        if (l == "metadata " + back) got_text = true;
        if (l == "tally program=1 preview=0") got_tally = true;
    }
    EXPECT_TRUE(got_text);
    EXPECT_TRUE(got_tally);
    VYNlib_recv_destroy(r);
}

// Every other layout an application may hand the sender arrives as the
// pictures it was: the sender converts RGB and 4:2:0 frames on its side, and
// the receiver gets every picture as the conversion should make it, chroma
// in its place (a swapped pair or plane shows at once).
TEST(recv_sender_exchange, every_input_layout_arrives_as_its_pictures) {
    if (access(VYN_BINARY_DIR "/tools/vyn_test_sender", X_OK) != 0) GTEST_SKIP() << "vyn_test_sender is not built";
    const int frames = 6, w = 640, h = 360;
    for (const char* format : {"BGRA", "BGRX", "RGBA", "RGBX", "I420", "YV12", "NV12"}) {
        SCOPED_TRACE(format);
        const uint32_t fourcc = VYNlib_FOURCC(format[0], format[1], format[2], format[3]);
        sender_process sender(VYN_BINARY_DIR "/tools/vyn_test_sender", {"--name", std::string("layout ") + format + " " + std::to_string(getpid()), "--frames",
                               std::to_string(frames), "--size", "640x360", "--rate", "30/1", "--channels", "0",
                               "--format", format, "--wait", "10000", "--linger", "1000"});
        VYNlib_recv_instance_t r = native_receiver_of(sender, "layout receiver");
        ASSERT_NE(r, nullptr);
        int video = 0;
        double lowest_psnr = 99;
        int lowest_alpha = 255;
        const auto end = clock_type::now() + std::chrono::seconds(20);
        while (video < frames && clock_type::now() < end) {
            VYNlib_video_frame_v2_t v;
            if (VYNlib_recv_capture_v3(r, &v, nullptr, nullptr, 200) != VYNlib_frame_kind_video) continue;
            EXPECT_EQ(v.width, w);
            EXPECT_EQ(v.height, h);
            const auto sent = vyn::test_pattern::picture_as(fourcc, w, h, video);
            const auto expected = vyn::test_pattern::expected_uyvy(fourcc, sent, w, h);
            lowest_psnr = std::min(lowest_psnr, psnr(v, expected, true));
            // Frames with alpha come as UYVA, their alpha plane after the picture.
            const bool with_alpha = fourcc == VYNlib_fourcc_BGRA || fourcc == VYNlib_fourcc_RGBA;
            EXPECT_EQ(v.fourcc, with_alpha ? VYNlib_fourcc_UYVA : VYNlib_fourcc_UYVY);
            if (v.fourcc == VYNlib_fourcc_UYVA) {
                const std::uint8_t* alpha = v.data + std::size_t(v.stride) * h;
                for (int i = 0; i < w * h; ++i) lowest_alpha = std::min(lowest_alpha, int(alpha[i]));
            }
            VYNlib_recv_free_video_v2(r, &v);
            ++video;
        }
        EXPECT_EQ(video, frames);
        EXPECT_GE(lowest_psnr, 40.0);
        EXPECT_EQ(lowest_alpha, 255);
        VYNlib_recv_destroy(r);
    }
}

}  // namespace
