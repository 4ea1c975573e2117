/*
 * Sends generated 1080p60 video from a sender to a receiver in the same process over loopback, and
 * measures how long each picture takes and what CPU the two use. The calling thread paces and
 * sends the pictures, stamping each with its send time. A second thread captures them and turns
 * the stamps into latencies, which it shares with the first through a locked store and an atomic
 * counter. The sender has to exist before its port can be looked up and the receiver pointed at
 * it, and the capture thread has to end before either is destroyed.
 */
#include "tools/loopback_demo.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/listening_port.h"
#include "tools/test_pattern.h"
#include "vyn.h"

namespace vyn::tools {

namespace {

using clock_type = std::chrono::steady_clock;

// Both ends read this one steady clock, so a difference of two readings is a true duration: 25,000
// units are 2.5 ms.
std::int64_t now_100ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count() / 100;
}

// User plus system time of the whole process, all threads included, so a share worked out from it
// can pass 100%.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Nearest rank on a sorted copy: with 60 values, 0.99 gives 58.41 + 0.5, cut to index 58, the
// second largest. An empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// Latencies in milliseconds, per second and for the whole run.
struct latencies {
    std::mutex lock;
    std::vector<double> second, all;
    void add(double ms) {
        std::lock_guard<std::mutex> hold(lock);
        second.push_back(ms);
        all.push_back(ms);
    }
    // Swapping under the lock empties the store, so each latency counts in one progress line only,
    // while `all` keeps it for the summary.
    std::vector<double> take_second() {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<double> out;
        out.swap(second);
        return out;
    }
};

}  // namespace

// With zero or negative seconds nothing is sent, so the result is false.
bool run_loopback(int seconds, const char* json) {
    const int w = 1920, h = 1080, rate_n = 60, rate_d = 1;
    VYNlib_send_create_t create;
    create.name = "demo";
    // The demo paces the pictures itself, so that the latency shown is the
    // library's from the send call on.
    create.pace_video = false;
    VYNlib_send_instance_t sender = VYNlib_send_create_v2(&create, json);
    if (sender == nullptr) {
        std::printf("loopback: no sender could be made\n");
        return false;
    }
    // Takes the lowest listening descriptor, so this relies on no other IPv4 listener having been
    // opened before the sender.
    const int port = listening_port();
    const std::string url = "127.0.0.1:" + std::to_string(port);
    VYNlib_recv_create_v3_t settings;
    settings.source.url = url.c_str();
    settings.output_format = VYNlib_recv_output_native;
    VYNlib_recv_instance_t receiver = VYNlib_recv_create_v4(&settings, json);
    if (receiver == nullptr || port < 0 || VYNlib_send_get_no_connections(sender, 5000) == 0) {
        std::printf("loopback: the receiver did not connect to %s\n", url.c_str());
        VYNlib_recv_destroy(receiver);
        VYNlib_send_destroy(sender);
        return false;
    }
    std::printf("loopback: 1920x1080 at 60 frames a second for %d s, sender and receiver joined at %s\n", seconds,
                url.c_str());

    latencies measured;
    std::atomic<bool> done{false};
    std::atomic<long> received{0};
    std::thread capture([&] {
        // The flag is read only between capture calls, so the join below waits for the call in
        // progress.
        while (!done) {
            VYNlib_video_frame_v2_t v;
            if (VYNlib_recv_capture_v3(receiver, &v, nullptr, nullptr, 100) != VYNlib_frame_kind_video) continue;
            // The stamp is read before the frame is freed; 10,000 units of 100 ns make a
            // millisecond.
            measured.add(double(now_100ns() - v.timecode) / 1e4);
            ++received;
            VYNlib_recv_free_video_v2(receiver, &v);
        }
    });

    // A few pictures, sent in turn: making one per frame would cost more
    // than sending it.
    std::vector<std::vector<std::uint8_t>> pictures;
    for (int i = 0; i < 8; ++i) pictures.push_back(vyn::test_pattern::uyvy_picture(w, h, i * 7));
    const auto start = clock_type::now();
    auto next_report = start + std::chrono::seconds(1);
    // On a terminal each second's line replaces the last; into a file or a
    // pipe every second gets a line of its own.
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    const double cpu_start = cpu_seconds();
    double cpu_mark = cpu_start;
    auto wall_mark = start;
    long sent = 0, received_mark = 0;
    // The time is checked before the wait, so a one-second run that keeps pace sends pictures 0 to
    // 60, 61 in all, and the last one still triggers that second's report.
    for (long i = 0; clock_type::now() < start + std::chrono::seconds(seconds); ++i) {
        VYNlib_video_frame_v2_t v;
        v.width = w;
        v.height = h;
        v.fourcc = VYNlib_fourcc_UYVY;
        v.rate_numerator = rate_n;
        v.rate_denominator = rate_d;
        v.data = pictures[std::size_t(i) % pictures.size()].data();
        v.stride = 2 * w;
        // Each deadline is counted from the start, so rounding and late sends do not add up:
        // picture 1 is due at 16,666 us, picture 60 at exactly 1,000,000.
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 * i * rate_d / rate_n));
        v.timecode = now_100ns();  // travels unchanged: the capture side measures against it
        VYNlib_send_send_video_v2(sender, &v);
        ++sent;
        if (clock_type::now() >= next_report) {
            const auto wall = clock_type::now();
            const double elapsed = std::chrono::duration<double>(wall - wall_mark).count();
            const double cpu = cpu_seconds();
            const auto second = measured.take_second();
            const long got = received.load();
            std::printf("%s%3d s  %5.1f frames/s  latency median %6.2f ms  99th %6.2f ms  CPU %5.1f%%%s",
                        terminal ? "\r" : "",
                        int(std::chrono::duration_cast<std::chrono::seconds>(wall - start).count()),
                        double(got - received_mark) / elapsed, percentile(second, 0.5), percentile(second, 0.99),
                        100.0 * (cpu - cpu_mark) / elapsed, terminal ? "   " : "\n");
            std::fflush(stdout);
            cpu_mark = cpu;
            wall_mark = wall;
            received_mark = got;
            next_report += std::chrono::seconds(1);
        }
    }
    const double run_seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    const double run_cpu = cpu_seconds() - cpu_start;
    // Gives pictures still under way time to be captured; run time and CPU were read before, so
    // the pause does not dilute them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done = true;
    capture.join();
    VYNlib_recv_performance_t total, dropped;
    VYNlib_recv_get_performance(receiver, &total, &dropped);
    std::vector<double> all;
    {
        std::lock_guard<std::mutex> hold(measured.lock);
        all = measured.all;
    }
    std::printf("%ssummary: %ld frames sent, %ld captured, %lld dropped by the receiver; latency median %.2f ms, "
                "99th percentile %.2f ms; CPU %.1f%% of one core (sender and receiver together)\n",
                terminal ? "\n" : "", sent, received.load(), static_cast<long long>(dropped.video_frames),
                percentile(all, 0.5), percentile(all, 0.99), run_seconds > 0 ? 100.0 * run_cpu / run_seconds : 0.0);
    VYNlib_recv_destroy(receiver);
    VYNlib_send_destroy(sender);
    return received.load() > 0;
}

}  // namespace vyn::tools
