// Sender and receiver of this process over loopback, through the C
// interface as an application uses them.
//   loopback_bench latency [--rounds N]
//     1080p60 UYVY natural-looking pictures paced by this program: the median
//     time from the send call to the capture return, beside the medians of
//     the sender's compressor and the receiver's video stage on the same
//     pictures, measured in interleaved rounds of the same run.
//   loopback_bench pairs [--pairs N] [--seconds S] [--cpus A-B]
//     N sender/receiver pairs at 1080p60 for S seconds: frames dropped at
//     either end and CPU per pair.
//   loopback_bench transports [--rounds N] [--seconds S] [--cpus A-B]
//     one 1080p60 stream of compressed frames per transport (single TCP,
//     UDP unicast, multi-TCP, QUIC): CPU per stream beside single TCP's.
// Results go to standard output as one JSON object per line.
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tqc_bench/picture_layouts.h"
#include "codecs/framework/bitrate_estimate.h"
#include "codecs/framework/fourcc.h"
#include "core/messages/stream_buffer.h"
#include "core/settings/settings.h"
#include "recv/video_stage/video_stage.h"
#include "send/video_compressor/video_compressor.h"
#include "tools/listening_port.h"
#include "transports.h"
#include "vyn.h"

namespace C = Processing::VYN::Codecs;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int width = 1920, height = 1080, rate_n = 60, rate_d = 1;

// Steady clock in units of 100 ns. Sender and capturer live in one process and read the same
// clock, so a timecode written at one end can be subtracted at the other.
std::int64_t now_100ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count() / 100;
}

// Takes a copy, since sorting would disturb the caller's order. An even count gives the upper of
// the two middle values: 1, 2, 3, 4 gives 3. No samples give 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// User plus system time of the whole process, so the difference of two calls includes the
// library's threads and this program's own.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Pictures are made and converted to UYVY before a run starts, so that none of this cost falls
// into the measured time.
std::vector<std::vector<std::uint8_t>> natural_pictures(int count) {
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < count; ++i)
        out.push_back(to_raw_layout(make_synthetic_picture(width, height, std::uint32_t(i + 1)), raw_layout::uyvy));
    return out;
}

// One sender joined to one receiver by address.
struct pair_link {
    // Both handles belong to this struct, but nothing is released until close is called.
    VYNlib_send_instance_t sender = nullptr;
    VYNlib_recv_instance_t receiver = nullptr;
    // Creates the sender, finds the port it listens on and points the receiver at that port. It
    // succeeds once the sender reports at least one connection.
    bool open(const std::string& name) {
        VYNlib_send_create_t create;
        create.name = name.c_str();
        create.pace_video = false;  // paced by this program
        sender = VYNlib_send_create_v2(&create, nullptr);
        if (sender == nullptr) return false;
        // The newest listening socket is this sender's.
        const std::vector<int> ports = vyn::tools::listening_ports();
        // Relies on the last port in the list being the one just opened, so links have to be
        // opened one after another; two opened at once could swap ports.
        const int port = ports.empty() ? -1 : ports.back();
        const std::string url = "127.0.0.1:" + std::to_string(port);
        VYNlib_recv_create_v3_t s;
        s.source.url = url.c_str();
        // The format structs hold bare pointers into name and url, so both strings have to outlive
        // the create calls.
        s.output_format = VYNlib_recv_output_native;
        receiver = VYNlib_recv_create_v3(&s);
        return receiver != nullptr && VYNlib_send_get_no_connections(sender, 5000) > 0;
    }
    // A capturer on this receiver has to be stopped first, because its thread keeps calling into
    // the handle.
    void close() {
        VYNlib_recv_destroy(receiver);
        VYNlib_send_destroy(sender);
        receiver = nullptr;
        sender = nullptr;
    }
};

// The frame points at the picture without copying it, so the picture has to outlive the frame. A
// UYVY row is 3840 bytes here. The timecode is left to the caller, to be stamped right before the
// send.
VYNlib_video_frame_v2_t picture_frame(std::vector<std::uint8_t>& picture) {
    VYNlib_video_frame_v2_t v;
    v.width = width;
    v.height = height;
    v.fourcc = VYNlib_fourcc_UYVY;
    v.rate_numerator = rate_n;
    v.rate_denominator = rate_d;
    v.data = picture.data();
    v.stride = 2 * width;
    return v;
}

// Captures video until `done`, recording send-to-capture times.
struct capturer {
    VYNlib_recv_instance_t receiver;
    // done and frames are atomic because the capture thread and the main thread both touch them;
    // latency_ms is guarded by lock.
    std::atomic<bool> done{false};
    std::atomic<long> frames{0};
    std::mutex lock;
    std::vector<double> latency_ms;
    std::thread thread;
    // The thread starts in the body, when the members it uses are ready. It holds this, so the
    // object has to stay in place; pairs therefore keeps its capturers behind unique_ptr.
    explicit capturer(VYNlib_recv_instance_t r) : receiver(r) {
        thread = std::thread([this] {
            while (!done) {
                VYNlib_video_frame_v2_t v;
                // The timeout of 50 brings the loop back to look at done even when no video
                // arrives.
                if (VYNlib_recv_capture_v3(receiver, &v, nullptr, nullptr, 50) != VYNlib_frame_kind_video) continue;
                // The difference is in 100 ns units: 25000 is 2.5 ms. It is taken before the lock,
                // so waiting there does not add to the latency.
                const double ms = double(now_100ns() - v.timecode) / 1e4;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    latency_ms.push_back(ms);
                }
                ++frames;
                VYNlib_recv_free_video_v2(receiver, &v);
            }
        });
    }
    // Has to run exactly once before the capturer is destroyed: a second join throws, and
    // destroying a std::thread that is still joinable ends the program.
    void stop() {
        done = true;
        thread.join();
    }
};

// The receiver's video stage on its own, frames from malloc.
class stage_owner final : public vyn::reference::recv::video_stage_receiver {
public:
    // Twice the row bytes times the height, which for UYVY at 1920x1080 is 8294400 bytes, double
    // what the picture fills.
    void allocate_video(vyn::reference::recv::video_frame& f) override {
        f.data = static_cast<std::uint8_t*>(std::malloc(std::size_t(f.stride) * std::size_t(f.height) * 2));
    }
    // The picture came from malloc above and the metadata is an array from new, so each needs its
    // own release. The blank frame assigned last leaves no stale pointers behind.
    void free_video(vyn::reference::recv::video_frame& f) override {
        delete[] f.metadata;
        std::free(f.data);
        f = vyn::reference::recv::video_frame{};
    }
    vyn::reference::recv::passthrough_policy passthrough() const override { return {}; }
    const Processing::VYN::Config::settings& settings() const override { return store_; }

private:
    Processing::VYN::Config::settings store_{nullptr};
};

// Each round sends one second of paced pictures over the link, then times compressor and video
// stage alone on the same pictures. Alternating the two lets a change in machine load touch both
// sides of the comparison.
int latency(int rounds) {
    auto pictures = natural_pictures(8);
    pair_link link;
    if (!link.open("loopback latency")) {
        std::printf("{\"error\": \"no connection\"}\n");
        return 1;
    }
    capturer cap(link.receiver);
    C::video_compressor compressor;
    compressor.configure(C::video_compressor::input_uyvy, false, width, height, rate_n, rate_d, 0, C::fourcc::TQC2, 2,
                         nullptr);
    std::vector<std::uint8_t> coded(std::size_t(C::max_compressed_size(width, height, false)));
    stage_owner owner;
    // The stage is given the owner for its frames, so the owner is declared first and destroyed
    // last.
    vyn::reference::recv::video_stage stage(owner, 0, 0, true, true);
    std::vector<double> encode_ms, decode_ms;
    // Header block handed to the stage with the coded data: five 32-bit values fill bytes 0 to 19,
    // a 1 goes at byte 28 and the rest stays zero.
    std::vector<std::uint8_t> typed(57, 0);
    const std::int32_t header[] = {std::int32_t(C::fourcc::TQC2), width, height, rate_n, rate_d};
    std::memcpy(typed.data(), header, sizeof header);
    const std::int32_t stream = 1;
    std::memcpy(typed.data() + 28, &stream, 4);
    long sent = 0;
    for (int round = 0; round < rounds; ++round) {
        // A second of pictures through sender and receiver...
        const auto start = clock_type::now();
        for (int i = 0; i < rate_n / rate_d; ++i) {
            // Due times count from the start of the round, not from the previous send, so delays
            // do not add up: picture 1 is due at 16666 microseconds, picture 59 at 983333.
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i * rate_d / rate_n));
            auto v = picture_frame(pictures[std::size_t(i) % pictures.size()]);
            v.timecode = now_100ns();
            VYNlib_send_send_video_v2(link.sender, &v);
            ++sent;
        }
        // ...then the same pictures through the compressor and the video
        // stage alone.
        for (auto& p : pictures) {
            const auto t0 = clock_type::now();
            std::lock_guard<std::mutex> hold(compressor.mutex());
            const std::int32_t n = compressor.encode(p.data(), 2 * width, nullptr, 0, 0, coded.data(), coded.size());
            const auto t1 = clock_type::now();
            // Skipping here keeps the encode and decode lists the same length.
            if (n <= 0) continue;
            vyn::reference::recv::video_frame f;
            const bool ok = stage.decode_packet(typed.data(), std::uint32_t(typed.size()), 3, coded.data(),
                                                std::uint32_t(n), f);
            const auto t2 = clock_type::now();
            // Freed after t2 was read, so the release is not counted as decoding.
            if (ok) owner.free_video(f);
            encode_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            decode_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
    }
    // Gives the last pictures time to arrive before capturing stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cap.stop();
    std::vector<double> lat;
    {
        std::lock_guard<std::mutex> hold(cap.lock);
        lat = cap.latency_ms;
    }
    // The first round warms everything up.
    const std::size_t skip = std::min<std::size_t>(lat.size(), std::size_t(rate_n / rate_d));
    // One round is 60 latencies but 8 encode and decode samples, so the lists lose different
    // amounts. Six rounds with nothing lost leave 300 latencies and 40 samples of each kind. The
    // min keeps the erase inside a shorter list.
    lat.erase(lat.begin(), lat.begin() + long(skip));
    encode_ms.erase(encode_ms.begin(), encode_ms.begin() + long(std::min<std::size_t>(encode_ms.size(), pictures.size())));
    decode_ms.erase(decode_ms.begin(), decode_ms.begin() + long(std::min<std::size_t>(decode_ms.size(), pictures.size())));
    const double l = median(lat), e = median(encode_ms), d = median(decode_ms);
    // The bound is the two medians plus 1 ms: 2 ms encoding and 3 ms decoding allow 6 ms. The
    // verdict is printed and does not change the exit status.
    std::printf("{\"mode\": \"latency\", \"width\": %d, \"height\": %d, \"rounds\": %d, \"sent\": %ld, \"captured\": %ld, "
                "\"latency_median_ms\": %.3f, \"encode_median_ms\": %.3f, \"decode_median_ms\": %.3f, "
                "\"bound_ms\": %.3f, \"within_bound\": %s}\n",
                width, height, rounds, sent, cap.frames.load(), l, e, d, e + d + 1.0, l <= e + d + 1.0 ? "true" : "false");
    link.close();
    return 0;
}

// Accepts a range such as 2-5 or a single number. A reversed range leaves the set empty, which the
// system call refuses. The setting applies to the calling thread and is inherited by threads it
// starts later, so it has to come before those.
bool set_cpus(const std::string& range) {
    int first = 0, last = 0;
    if (std::sscanf(range.c_str(), "%d-%d", &first, &last) != 2) {
        if (std::sscanf(range.c_str(), "%d", &first) != 1) return false;
        last = first;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = first; c <= last; ++c) CPU_SET(c, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Connects the links one by one, then runs a sending thread and a capturing thread for each. Index
// p names the same pair in links, caps and sent.
int pairs(int count, int seconds) {
    auto pictures = natural_pictures(8);
    std::vector<pair_link> links(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        if (!links[std::size_t(i)].open("loopback pair " + std::to_string(i))) {
            std::printf("{\"error\": \"pair %d did not connect\"}\n", i);
            return 1;
        }
    std::vector<std::unique_ptr<capturer>> caps;
    for (auto& l : links) caps.push_back(std::make_unique<capturer>(l.receiver));
    // Read after the links are up, so connecting is not charged to the pairs.
    const double cpu0 = cpu_seconds();
    const auto start = clock_type::now();
    std::vector<std::thread> senders;
    // Each sending thread writes its own element and the sums are read after the joins, so no lock
    // is needed.
    std::vector<long> sent(static_cast<std::size_t>(count), 0);
    for (int p = 0; p < count; ++p)
        senders.emplace_back([&, p] {
            for (long i = 0;; ++i) {
                const auto due = start + std::chrono::microseconds(1000000LL * i * rate_d / rate_n);
                // Stops at the first picture due at or after the end: for 60 seconds picture 3599
                // is sent and picture 3600 is not.
                if (due >= start + std::chrono::seconds(seconds)) break;
                std::this_thread::sleep_until(due);
                // Adding p makes neighbouring pairs send different pictures at the same moment.
                auto v = picture_frame(pictures[std::size_t(i + p) % pictures.size()]);
                v.timecode = now_100ns();
                VYNlib_send_send_video_v2(links[std::size_t(p)].sender, &v);
                ++sent[std::size_t(p)];
            }
        });
    for (auto& t : senders) t.join();
    // Lets pictures on their way arrive before they are counted as lost. This half second is part
    // of both the wall time and the CPU time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double wall = std::chrono::duration<double>(clock_type::now() - start).count();
    const double cpu = cpu_seconds() - cpu0;
    long total_sent = 0, total_captured = 0, receiver_drops = 0;
    for (int p = 0; p < count; ++p) {
        // The capture thread is joined before its count is read and well before close destroys the
        // receiver.
        caps[std::size_t(p)]->stop();
        VYNlib_recv_performance_t total, dropped;
        VYNlib_recv_get_performance(links[std::size_t(p)].receiver, &total, &dropped);
        total_sent += sent[std::size_t(p)];
        total_captured += caps[std::size_t(p)]->frames.load();
        receiver_drops += long(dropped.video_frames);
    }
    // The CPU figure is a share of one core: 48.4 CPU seconds in 60.5 seconds of wall time over 8
    // pairs is 10.0 percent.
    std::printf("{\"mode\": \"pairs\", \"pairs\": %d, \"seconds\": %d, \"sent\": %ld, \"captured\": %ld, "
                "\"receiver_drops\": %ld, \"lost\": %ld, \"cpu_percent_per_pair\": %.1f}\n",
                count, seconds, total_sent, total_captured, receiver_drops, total_sent - total_captured,
                100.0 * cpu / wall / count);
    for (auto& l : links) l.close();
    // Succeeds when the captured total equals the sent total and the receivers report no drops.
    return total_sent == total_captured && receiver_drops == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    int rounds = 6, count = 8, seconds = 0;  // 0: the mode's own default
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        // At least two rounds, because latency throws the first away. atoi gives 0 for text that
        // is not a number, which the max raises to the minimum here and in the next two options.
        if (a == "--rounds") rounds = std::max(2, std::atoi(argv[i + 1]));
        else if (a == "--pairs") count = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--cpus" && !set_cpus(argv[i + 1])) {
            std::fprintf(stderr, "loopback_bench: cannot run on cpus %s\n", argv[i + 1]);
            return 2;
        }
    }
    // The options were handled above, so a --cpus setting is in force before a mode starts its
    // threads.
    if (mode == "latency") return latency(rounds);
    if (mode == "pairs") return pairs(count, seconds > 0 ? seconds : 60);
    if (mode == "transports") return loopback_bench::transports(rounds, seconds > 0 ? seconds : 5);
    std::fprintf(stderr, "usage: loopback_bench latency [--rounds N] [--cpus A-B]\n"
                         "       loopback_bench pairs [--pairs N] [--seconds S] [--cpus A-B]\n"
                         "       loopback_bench transports [--rounds N] [--seconds S] [--cpus A-B]\n");
    return 2;
}
