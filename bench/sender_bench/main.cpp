// Sender server benchmark; one JSON line per measurement, figures of the
// same run side by side.
//   sender_bench fanout [seconds]     1080p60 paced and coded, fanned out to
//                                     0, 1, 8 and 32 receivers in a child
//                                     process, rounds interleaved
//   sender_bench throughput [seconds] the same message unpaced to one
//                                     receiver, one frame waiting at most,
//                                     beside a plain TCP pair moving the
//                                     same bytes, rounds alternating
//   sender_bench video [rounds] [frames per round]
//                                     the synthetic 1080p picture as 60 fps
//                                     UYVY through VYNlib_send_send_video_v2
//                                     unpaced, one TCP receiver draining,
//                                     beside the bare full-quality encode
// The receivers' side runs as `sender_bench receivers PORT COUNT parse|drain`
// and `sender_bench sink PORT`.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"

namespace sender_bench {
int fanout(double seconds);
int throughput(double seconds);
int video(int rounds, int frames_per_round);
}  // namespace sender_bench

int main(int argc, char** argv) {
    using namespace sender_bench;
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "receivers" && argc > 4)
        return run_receivers(std::uint16_t(std::atoi(argv[2])), std::atoi(argv[3]), std::strcmp(argv[4], "parse") == 0);
    if (what == "sink" && argc > 2) return run_sink(std::uint16_t(std::atoi(argv[2])));
    if (what == "video") {
        const int rounds = argc > 2 ? std::atoi(argv[2]) : 6;
        const int frames = argc > 3 ? std::atoi(argv[3]) : 60;
        return video(rounds > 0 ? rounds : 6, frames > 0 ? frames : 60);
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    if (what == "fanout") return fanout(seconds);
    if (what == "throughput") return throughput(seconds);
    std::fprintf(stderr, "usage: sender_bench fanout|throughput [seconds] | video [rounds] [frames]\n");
    return 2;
}
