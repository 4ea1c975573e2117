// CPU that each receiver adds to a sender that codes 1080p60: the whole
// process's CPU per second with N receivers, less that with none, over N.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/messages/buffer_pack.h"
#include "frames.h"

namespace sender_bench {

namespace {

struct round_result {
    int receivers;
    double cpu_core_pct;  // of one core, whole process
    int frames;
    double wall;
};

// The server comes first because the child needs its port, and the wait for full-quality video
// comes before any frame is sent, so connecting isn't measured.
round_result run_round(frame_source& frames, int receivers, double seconds, int round) {
    bench_owner owner;
    auto s = vyn::reference::send::server::create(nullptr, nullptr, &owner, false, "bench", "BENCH (bench)", nullptr);
    pid_t child = -1;
    if (receivers > 0) {
        child = spawn_self({"receivers", std::to_string(s->port()), std::to_string(receivers), "parse"});
        if (!owner.wait_full_video(std::uint32_t(receivers))) std::fprintf(stderr, "receivers did not come\n");
    }
    // Integer division gives 16666666 ns.
    const auto period = std::chrono::nanoseconds(1000000000 / 60);
    // Warm-up: pools, queues and the coder settle.
    auto next = std::chrono::steady_clock::now();
    // next moves on by one period from its old value and not from the current time. After a slow
    // frame the following sleeps are shorter or return at once, so the average rate holds.
    const auto send_one = [&] {
        vyn::reference::buffer_pack pack;
        pack.reset(0, true);
        pack.slots[0] = frames.next_full();
        pack.slots[2] = frames.proxy();
        s->send(pack);
        next += period;
        std::this_thread::sleep_until(next);
    };
    // Half a second of frames at the same pace, ahead of the first clock reading.
    for (int i = 0; i < 30; ++i) send_one();
    // 3.0 seconds make 180 frames.
    const int count = int(seconds * 60);
    const double c0 = cpu_seconds(), w0 = wall_seconds();
    for (int i = 0; i < count; ++i) send_one();
    const double cpu = cpu_seconds() - c0, wall = wall_seconds() - w0;
    // The server has to go before the wait: the child reads until its connections close and would
    // otherwise not end.
    s.reset();
    if (child > 0) wait_child(child);
    // CPU time over wall time, as a percentage of one core: 1.5 CPU seconds in 3 s give 50, and
    // several busy threads can exceed 100.
    round_result r{receivers, 100.0 * cpu / wall, count, wall};
    std::printf("{\"bench\":\"fanout\",\"round\":%d,\"receivers\":%d,\"frames\":%d,\"wall_s\":%.3f,"
                "\"cpu_core_pct\":%.2f,\"frame_bytes\":%zu}\n",
                round, receivers, count, wall, r.cpu_core_pct, frames.full_bytes());
    std::fflush(stdout);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int fanout(double seconds) {
    frame_source frames;
    const int counts[] = {0, 1, 8, 32};
    std::map<int, std::vector<double>> pct;
    // Every receiver count is visited within a round, so a drift in the machine's load touches all
    // counts and not just the last.
    for (int round = 0; round < 3; ++round)
        for (int n : counts) pct[n].push_back(run_round(frames, n, seconds, round).cpu_core_pct);
    // The run without receivers is the cost of coding alone. If it takes 40 % and 8 receivers take
    // 48 %, each one adds (48 - 40) / 8 = 1 %; the line for 0 receivers prints 0.
    const double base = median(pct[0]);
    for (int n : counts) {
        const double m = median(pct[n]);
        std::printf("{\"bench\":\"fanout_summary\",\"receivers\":%d,\"cpu_core_pct\":%.2f,\"encode_alone_pct\":%.2f,"
                    "\"added_per_receiver_pct\":%.3f,\"cores_allowed\":%d}\n",
                    n, m, base, n ? (m - base) / n : 0.0, allowed_cores());
    }
    return 0;
}

}  // namespace sender_bench
