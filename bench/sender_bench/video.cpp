// sender_bench video: the synthetic 1080p picture as 60 fps UYVY through
// VYNlib_send_send_video_v2 without pacing, one TCP receiver draining,
// beside the sender's full-quality compressor coding the same picture alone,
// configured as the sender configures it. Rounds of the two alternate.
#include <dirent.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tqc_bench/picture_layouts.h"
#include "codecs/framework/bitrate_estimate.h"
#include "codecs/framework/fourcc.h"
#include "send/video_compressor/video_compressor.h"
#include "tests/support/raw_receiver.h"
#include "tools/listening_port.h"
#include "vyn.h"

namespace {

using clock_type = std::chrono::steady_clock;
namespace codecs = Processing::VYN::Codecs;

constexpr int width = 1920, height = 1080;


// CPU time of a thread of this process in nanoseconds, by thread name.
int64_t thread_cpu_ns(const char* name) {
    // This directory has one entry per thread; the loop stops at the first whose name matches.
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    // Stays -1 when no thread has the name. run_video uses only differences, so two such readings
    // give 0.
    int64_t ns = -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string c;
        std::getline(comm, c);
        if (c != name) continue;
        // The first number in schedstat is the time the thread has spent on a CPU, in nanoseconds.
        std::ifstream sched(base + "/schedstat");
        sched >> ns;
        break;
    }
    closedir(d);
    return ns;
}

// Counts the calling thread alone, so work that a call hands to other threads doesn't show up
// here.
int64_t own_cpu_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Sums over all rounds, not one round's figures. worker_cpu stays 0 for the bare encoder, where
// only the calling thread is measured.
struct round_result {
    double seconds = 0;
    int frames = 0;
    int64_t caller_cpu = 0, worker_cpu = 0;
};

int run_video(int rounds, int frames_per_round) {
    const rgb_picture rgb = make_synthetic_picture(width, height, 1);
    std::vector<uint8_t> picture = to_raw_layout(rgb, raw_layout::uyvy);

    VYNlib_send_create_t create;
    create.name = "sender_bench";
    create.pace_video = create.pace_audio = false;
    VYNlib_send_instance_t s = VYNlib_send_create(&create);
    if (!s) {
        std::fprintf(stderr, "sender_bench: no sender\n");
        return 1;
    }
    const int port = vyn::tools::listening_port();
    vyn::test::raw_receiver receiver;
    // The sender's identify text is awaited before the receiver announces itself; a missing port,
    // failed connection or missing text ends the run.
    if (port < 0 || !receiver.connect(uint16_t(port)) || !receiver.read_text("<vyn_identify")) {
        std::fprintf(stderr, "sender_bench: no receiver connection\n");
        VYNlib_send_destroy(s);
        return 1;
    }
    receiver.send_text("<vyn_version text=\"3\" video=\"7\" audio=\"5\" sdk=\"6.3.0.2\"/>");
    receiver.send_text("<vyn_enabled_streams video=\"true\" tqc_skip_block=\"true\" tqc_short_dc=\"true\"/>");
    // Waits up to 5 s for the sender to count the connection, so that the frames below have a
    // taker.
    VYNlib_send_get_no_connections(s, 5000);
    // The receiver only drains the bytes: reading them whole and unscrambling
    // them would load the machine with work that is not the sender's.
    std::atomic<bool> draining{true};
    // Written by the drain thread and read after the join. The total includes the warm-up frames.
    std::atomic<uint64_t> received_bytes{0};
    std::thread drain([&] {
        std::vector<uint8_t> buffer(1 << 20);
        while (draining) {
            pollfd p{receiver.fd(), POLLIN, 0};
            // The 100 ms limit lets the thread notice that draining was cleared even when no bytes
            // arrive.
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(receiver.fd(), buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            received_bytes += uint64_t(n);
        }
    });

    VYNlib_video_frame_v2_t frame;
    frame.width = width;
    frame.height = height;
    frame.fourcc = VYNlib_fourcc_UYVY;
    frame.rate_numerator = 60;
    frame.rate_denominator = 1;
    frame.data = picture.data();
    // Two bytes per UYVY pixel make 3840 bytes per row.
    frame.stride = 2 * width;

    codecs::video_compressor bare;
    const float scale = 1.0f;
    // Room for the largest coded picture, allocated once so that no allocation falls in the timed
    // loop.
    const size_t capacity = size_t(codecs::max_compressed_size(width, height, false));
    std::vector<uint8_t> out(capacity);

    // Warm-up: pools, encoders and the receiver's connection settle.
    for (int i = 0; i < 20; ++i) VYNlib_send_send_video_v2(s, &frame);
    {
        // The lock is held over configure and encode together, as in the timed loop below.
        std::lock_guard<std::mutex> g(bare.mutex());
        bare.configure(0, false, width, height, 60, 1, 0, codecs::fourcc::TQC2, 2, &scale);
        for (int i = 0; i < 5; ++i) bare.encode(picture.data(), 2 * width, nullptr, 0, 0, out.data(), capacity);
    }

    round_result sender_total, bare_total;
    for (int r = 0; r < rounds; ++r) {
        // Both CPU clocks are read just before the wall clock, and all three again after the loop,
        // so each covers the same frames.
        const int64_t worker0 = thread_cpu_ns("vyns:lowQ"), cpu0 = own_cpu_ns();
        auto t0 = clock_type::now();
        // Pacing is off, so the next frame goes out as soon as the call returns and the loop time
        // reflects the call's own speed.
        for (int i = 0; i < frames_per_round; ++i) VYNlib_send_send_video_v2(s, &frame);
        sender_total.seconds += std::chrono::duration<double>(clock_type::now() - t0).count();
        sender_total.caller_cpu += own_cpu_ns() - cpu0;
        sender_total.worker_cpu += thread_cpu_ns("vyns:lowQ") - worker0;
        sender_total.frames += frames_per_round;

        const int64_t bare_cpu0 = own_cpu_ns();
        t0 = clock_type::now();
        for (int i = 0; i < frames_per_round; ++i) {
            std::lock_guard<std::mutex> g(bare.mutex());
            // Configuring again for every frame with the same values is deliberate here: its cost
            // belongs to the bare figure. Moving it out of the loop would change what the ratio
            // compares.
            bare.configure(0, false, width, height, 60, 1, 0, codecs::fourcc::TQC2, 2, &scale);
            bare.encode(picture.data(), 2 * width, nullptr, 0, 0, out.data(), capacity);
        }
        bare_total.seconds += std::chrono::duration<double>(clock_type::now() - t0).count();
        bare_total.caller_cpu += own_cpu_ns() - bare_cpu0;
        bare_total.frames += frames_per_round;
    }
    VYNlib_send_send_video_v2(s, nullptr);
    // The flag ends the drain loop within about one poll timeout. The join must come before this
    // function returns, because the thread uses the local receiver, flag and counter.
    draining = false;
    drain.join();
    VYNlib_send_destroy(s);

    // Total frames over total time weighs every frame alike, where a mean of the rounds' rates
    // would not. 360 frames in 3 s give 120 fps; with 1.8e9 ns of caller CPU the line below prints
    // 1.8e9 / 1e6 / 360 = 5.00 ms per frame.
    const double sender_fps = sender_total.frames / sender_total.seconds;
    const double bare_fps = bare_total.frames / bare_total.seconds;
    std::printf(
        "{\"bench\": \"sender_bench video\", \"picture\": \"%dx%d UYVY synthetic\", \"rounds\": %d, "
        "\"frames_per_round\": %d,\n"
        " \"export_fps\": %.1f, \"bare_encode_fps\": %.1f, \"export_vs_bare\": %.3f,\n"
        " \"export_caller_cpu_ms_per_frame\": %.2f, \"export_lowQ_cpu_ms_per_frame\": %.2f, "
        "\"bare_cpu_ms_per_frame\": %.2f,\n"
        " \"megabytes_received\": %.1f}\n",
        width, height, rounds, frames_per_round, sender_fps, bare_fps, sender_fps / bare_fps,
        sender_total.caller_cpu / 1e6 / sender_total.frames, sender_total.worker_cpu / 1e6 / sender_total.frames,
        bare_total.caller_cpu / 1e6 / bare_total.frames, received_bytes.load() / 1e6);
    return 0;
}

}  // namespace

namespace sender_bench {
// Makes run_video, which is local to this file, reachable from main. main.cpp declares this
// function itself and not through a header, so a changed signature has to be changed there too.
int video(int rounds, int frames_per_round) { return run_video(rounds, frames_per_round); }
}  // namespace sender_bench
