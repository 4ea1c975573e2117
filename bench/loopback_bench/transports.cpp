// One sender and one receiver of this process per round, joined over
// loopback by one transport: the receiver offers only that one (loopback
// allowed), the sender has it on. Frames are compressed Tavicor bytes passed
// through on both ends, so the figures are the transports' and not the
// codec's. Rounds visit the transports in turn, single TCP first each time,
// so a machine whose load changes weighs on all alike. Multicast is left
// out: a loopback sender never gets it.
#include "transports.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tools/listening_port.h"
#include "tools/test_pattern.h"
#include "vyn.h"

namespace loopback_bench {

namespace {

using clock_type = std::chrono::steady_clock;

// The two JSON strings go unchanged to the create calls of one_round. The row's index is also the
// index of its results in transports().
struct transport_row {
    const char* name;
    const char* send_json;
    const char* recv_json;
};

// The order matters: transports() takes the CPU figures of row 0 as the base of every ratio, so
// the single connection has to stay first. A new transport needs its own row and also an explicit
// false in the receiver settings of the others, as the present rows have.
const transport_row rows[] = {
    {"single-tcp", R"({"vyn.unicast.send.enable":false,"vyn.tcp.send.enable":false,"vyn.rudp.send.enable":false})",
     R"({"vyn.unicast.recv.enable":false,"vyn.tcp.recv.enable":false,"vyn.rudp.recv.enable":false})"},
    {"udp-unicast", R"({"vyn.unicast.send.enable":true})",
     R"({"vyn.unicast.recv.loopback":true,"vyn.tcp.recv.enable":false,"vyn.rudp.recv.enable":false})"},
    {"multi-tcp", R"({"vyn.tcp.send.enable":true})",
     R"({"vyn.unicast.recv.enable":false,"vyn.tcp.recv.loopback":true,"vyn.rudp.recv.enable":false})"},
    {"rudp", R"({"vyn.rudp.send.enable":true})",
     R"({"vyn.unicast.recv.enable":false,"vyn.tcp.recv.enable":false,"vyn.rudp.recv.loopback":true})"},
};

// RUSAGE_SELF adds up all threads of the process, so sender, receiver and capture thread are
// counted together. User time of 1 s 200000 us and system time of 0 s 300000 us give 1.5.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The vector is taken by value, so sorting leaves the caller's order alone. An even count yields
// the upper of the two middle values: {1, 2, 3, 4} gives v[2], which is 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ok turns true only at the end of a full round; on an early return the figures are still zero and
// mean nothing.
struct round_result {
    bool ok = false;
    double cpu_percent = 0;
    long sent = 0, captured = 0;
};

round_result one_round(const transport_row& row, int seconds, const std::vector<std::vector<std::uint8_t>>& frames) {
    round_result out;
    VYNlib_send_create_t create;
    const std::string name = std::string("transports ") + row.name;
    create.name = name.c_str();
    create.pace_video = false;  // paced here
    VYNlib_send_instance_t sender = VYNlib_send_create_v2(&create, row.send_json);
    if (sender == nullptr) return out;
    const std::vector<int> ports = vyn::tools::listening_ports();
    // The string has to live until the receiver is created, since the settings hold only a pointer
    // to its characters.
    const std::string url = "127.0.0.1:" + std::to_string(ports.empty() ? -1 : ports.back());
    VYNlib_recv_create_v3_t s;
    s.source.url = url.c_str();
    s.output_format = VYNlib_recv_output_compressed_first;
    VYNlib_recv_instance_t receiver = VYNlib_recv_create_v4(&s, row.recv_json);
    // A null receiver skips the wait; otherwise the sender gets up to 5000 ms to report a
    // connection.
    if (receiver == nullptr || VYNlib_send_get_no_connections(sender, 5000) == 0) {
        VYNlib_recv_destroy(receiver);
        VYNlib_send_destroy(sender);
        return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the transport opens
    // These two are shared between this thread and the capture thread, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<long> captured{0};
    std::thread capture([&] {
        while (!done) {
            VYNlib_video_frame_v2_t v;
            // The 50 ms limit bounds how long the thread can miss a change of done. Only a video
            // result fills v, so only then is it counted and given back.
            if (VYNlib_recv_capture_v3(receiver, &v, nullptr, nullptr, 50) != VYNlib_frame_kind_video) continue;
            ++captured;
            VYNlib_recv_free_video_v2(receiver, &v);
        }
    });
    // The clocks start after connecting and settling, which keeps the cost of setup out of the
    // figure.
    const double cpu0 = cpu_seconds();
    const auto start = clock_type::now();
    for (long i = 0; i < long(seconds) * 60; ++i) {
        // Each deadline is computed from start and not from the frame before, so a late send or a
        // rounded microsecond doesn't add up. Frame 1 is due at 16666 us and frame 60 at exactly
        // 1000000 us.
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / 60));
        VYNlib_video_frame_v2_t v = vyn::test_pattern::tavicor_1080p60_frame(frames[std::size_t(i) % frames.size()]);
        VYNlib_send_send_video_v2(sender, &v);
        ++out.sent;
    }
    // Gives frames still under way time to be captured. The pause counts in both CPU and wall
    // time: with 5 seconds the last frame is due at about 4.98 s, so wall is about 5.18 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double wall = std::chrono::duration<double>(clock_type::now() - start).count();
    out.cpu_percent = 100.0 * (cpu_seconds() - cpu0) / wall;
    // The thread must be joined before the receiver is destroyed, because it captures from it, and
    // before the final count is read.
    done = true;
    capture.join();
    out.captured = captured.load();
    out.ok = true;
    VYNlib_recv_destroy(receiver);
    VYNlib_send_destroy(sender);
    return out;
}

}  // namespace

int transports(int rounds, int seconds) {
    std::vector<std::vector<std::uint8_t>> frames;
    // About a 1080p Tavicor frame's size each.
    for (int i = 0; i < 8; ++i) frames.push_back(vyn::test_pattern::compressed_stand_in(std::uint32_t(i), 200000));
    const std::size_t n = sizeof rows / sizeof rows[0];
    std::vector<std::vector<double>> cpu(n);
    std::vector<long> sent(n, 0), captured(n, 0);
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < n; ++k) {
            // The transport loop is the inner one, so each round visits every row before the next
            // begins. The first failed connection ends the run before any summary line is printed.
            const round_result got = one_round(rows[k], seconds, frames);
            if (!got.ok) {
                std::printf("{\"error\": \"%s did not connect\"}\n", rows[k].name);
                return 1;
            }
            cpu[k].push_back(got.cpu_percent);
            sent[k] += got.sent;
            captured[k] += got.captured;
        }
    // Medians keep one disturbed round from shifting the result. A median of 12.0 against an
    // anchor of 8.0 prints 1.50; an anchor of 0 prints 0.00 in place of a division by zero.
    const double anchor = median(cpu[0]);
    for (std::size_t k = 0; k < n; ++k)
        std::printf("{\"mode\": \"transports\", \"transport\": \"%s\", \"rounds\": %d, \"seconds\": %d, "
                    "\"cpu_percent_per_stream\": %.1f, \"vs_single_tcp\": %.2f, \"sent\": %ld, \"captured\": %ld}\n",
                    rows[k].name, rounds, seconds, median(cpu[k]), anchor > 0 ? median(cpu[k]) / anchor : 0.0,
                    sent[k], captured[k]);
    return 0;
}

}  // namespace loopback_bench
