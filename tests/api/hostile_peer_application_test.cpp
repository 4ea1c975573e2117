// Hostile peers against live applications, host to host between two network
// namespaces. On the victim host: the test sender (a sender made through
// the C interface of libvyn.so, which also holds the per-host source list
// on 5960), our discovery server, and a receiving application: this program
// run again, which receives the sender with one receiver and a hostile
// "sender" with another. From the other host this program attacks them with
// the library's own message and scrambler code: large claims, typed headers
// of every bad size, video whose sizes lie, a thousand connections at once,
// connect/close loops, connections that say nothing or a byte a second.
// After each attack every process lives, the well-behaved receiver has
// every frame, and threads, descriptors and memory come back near where
// they were; the figures are printed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/messages/wire_header.h"
#include "core/protocol/typed_headers.h"
#include "support/connect_close_loop.h"
#include "support/netns.h"
#include "support/private_network.h"
#include "support/process_usage.h"
#include "support/raw_sender_peer.h"
#include "support/sender_process.h"
#include "vyn.h"

// The receiving application stays in the victim host's namespace it was started in.
[[maybe_unused]] static const bool in_private_network =
    std::getenv("VYN_HOSTILE_VICTIM") == nullptr && vyn::test::use_private_network();

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using vyn::test::process_usage;
using vyn::test::sender_process;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

const char* const victim_ip = "10.213.1.1";
const char* const attacker_ip = "10.213.1.2";
const char* const victim_env = "VYN_HOSTILE_VICTIM";

// ---- The receiving application (run as this program in victim mode) --------

// Receives the sender with one receiver and the hostile peer with another,
// and prints the well-behaved receiver's figures every 250 ms:
// "video <frames> dropped <frames> gap <longest ms between frames>".
void run_victim(const std::string& good_url, const std::string& hostile_url) {
    VYNlib_recv_create_v3_t g;
    g.source.url = good_url.c_str();
    g.receiver_name = "well-behaved";
    VYNlib_recv_create_v3_t h;
    h.source.url = hostile_url.c_str();
    h.receiver_name = "attacked";
    VYNlib_recv_instance_t good = VYNlib_recv_create_v3(&g);
    VYNlib_recv_instance_t hostile = VYNlib_recv_create_v3(&h);
    if (!good || !hostile) {
        std::printf("failed\n");
        std::fflush(stdout);
        return;
    }
    std::atomic<bool> running{true};
    std::thread drain([&] {
        while (running) {
            VYNlib_video_frame_v2_t v;
            VYNlib_audio_frame_v3_t a;
            VYNlib_metadata_frame_t m;
            switch (VYNlib_recv_capture_v3(hostile, &v, &a, &m, 100)) {
                case VYNlib_frame_kind_video: VYNlib_recv_free_video_v2(hostile, &v); break;
                case VYNlib_frame_kind_audio: VYNlib_recv_free_audio_v3(hostile, &a); break;
                case VYNlib_frame_kind_metadata: VYNlib_recv_free_metadata(hostile, &m); break;
                default: break;
            }
        }
    });
    long frames = 0;
    long long gap_ms = 0;
    auto last_frame = clock_type::now(), last_print = last_frame;
    for (;;) {  // until the test ends this process
        VYNlib_video_frame_v2_t v;
        if (VYNlib_recv_capture_v3(good, &v, nullptr, nullptr, 50) == VYNlib_frame_kind_video) {
            const auto now = clock_type::now();
            if (frames > 0)
                gap_ms = std::max<long long>(
                    gap_ms, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_frame).count());
            last_frame = now;
            ++frames;
            VYNlib_recv_free_video_v2(good, &v);
        }
        if (clock_type::now() - last_print >= 250ms) {
            VYNlib_recv_performance_t total, dropped;
            VYNlib_recv_get_performance(good, &total, &dropped);
            std::printf("video %ld dropped %lld gap %lld\n", frames, static_cast<long long>(dropped.video_frames),
                        gap_ms);
            std::fflush(stdout);
            last_print = clock_type::now();
        }
    }
}

TEST(hostile_victim, Run) {
    const char* urls = std::getenv(victim_env);
    if (!urls) GTEST_SKIP() << "the receiving application of hostile_peers; runs only when started by it";
    const std::string both = urls;
    const auto bar = both.find('|');
    run_victim(both.substr(0, bar), both.substr(bar + 1));
}

// ---- The attacker's tools ----------------------------------------------------

sockaddr_in address_of(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A connection to the victim host, or -1.
int open_to(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = address_of(victim_ip, port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// Whether the other side has closed this connection (what it sent is dropped).
bool ended(int fd) {
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EINTR;
    }
}

void close_all(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

// A 12-byte message header as it goes on the wire (bit 15: scrambled).
std::vector<uint8_t> header(uint16_t type, uint16_t version, uint32_t typed, uint32_t payload) {
    std::vector<uint8_t> h(12);
    vyn::reference::wire_header_fields{version, type, typed, payload}.write(h.data());
    return h;
}

std::vector<int> connect_many(uint16_t port, int n) {
    std::vector<int> fds;
    for (int i = 0; i < n; ++i)
        if (const int fd = open_to(port); fd >= 0) fds.push_back(fd);
    return fds;
}

// Connections that send nothing, or a claim's header a byte a second, for `time`.
void silent_and_trickling(uint16_t port, int n, std::chrono::seconds time) {
    std::vector<int> silent = connect_many(port, n), trickling = connect_many(port, n);
    const auto bytes = header(2, 0x8003, 8, 1u << 20);
    for (size_t i = 0; i < size_t(time.count()); ++i) {
        for (int fd : trickling) ::send(fd, &bytes[i % bytes.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(1s);
    }
    close_all(silent);
    close_all(trickling);
}

// n connections that each claim a metadata message of `claim` bytes and send
// `sent` of it; the figures of `pid` are taken while they hold on.
process_usage claims(uint16_t port, int n, uint32_t claim, size_t sent, pid_t pid) {
    std::vector<uint8_t> bytes = header(2, 0x8003, 8, claim);
    bytes.resize(12 + 8 + sent, 'c');
    std::vector<int> fds = connect_many(port, n);
    std::vector<std::thread> senders;
    for (int fd : fds) senders.emplace_back([fd, &bytes] { send_all(fd, bytes.data(), bytes.size()); });
    for (auto& t : senders) t.join();
    std::this_thread::sleep_for(500ms);
    const process_usage during = process_usage::of(pid);
    close_all(fds);
    return during;
}

// Headers a sender must refuse: one connection each, closed by the sender.
struct bad_header {
    const char* what;
    std::vector<uint8_t> bytes;
};
std::vector<bad_header> bad_sender_headers() {
    std::vector<bad_header> table;
    for (uint32_t typed : {0u, 1u, 7u, 1025u, 65536u, 0xFFFFFFFFu})
        table.push_back({"metadata typed header of a bad size", header(2, 0x8003, typed, 16)});
    table.push_back({"payload past 16 MiB", header(2, 0x8003, 8, (16u << 20) + 1)});
    table.push_back({"payload of 4 GiB", header(2, 0x8003, 8, 0xFFFFFFFFu)});
    table.push_back({"video to a sender", header(0, 0x8007, 56, 1000)});
    table.push_back({"audio to a sender", header(1, 0x8005, 32, 1000)});
    table.push_back({"no header version", header(2, 0x8000, 8, 16)});
    const char* get = "GET / HTTP/1.1\r\n\r\n";
    table.push_back({"a web request", std::vector<uint8_t>(get, get + std::strlen(get))});
    return table;
}

// ---- Messages for the attacked receiver ---------------------------------------

struct bad_message {
    const char* what;
    uint16_t type, version;
    std::vector<uint8_t> typed, payload;
};

std::vector<uint8_t> video_typed(uint32_t fourcc, int width, int height, size_t size = 0) {
    vyn::protocol::video_header v;
    v.fourcc = fourcc;
    v.width = width;
    v.height = height;
    v.frame_rate_n = 60;
    v.frame_rate_d = 1;
    v.aspect_ratio = 16.0f / 9;
    const uint32_t exact = vyn::protocol::video_typed_size(7, 0);
    std::vector<uint8_t> out(exact);
    vyn::protocol::write_video_header(v, 7, out.data(), exact);
    if (size) out.resize(size, 0);
    return out;
}

std::vector<uint8_t> audio_typed(uint32_t fourcc, int samples, int channels, int rate) {
    vyn::protocol::audio_header a;
    a.fourcc = fourcc;
    a.samples = samples;
    a.channels = channels;
    a.sample_rate = rate;
    const uint32_t exact = vyn::protocol::audio_typed_size(5, 0);
    std::vector<uint8_t> out(exact);
    vyn::protocol::write_audio_header(a, 5, out.data(), exact);
    return out;
}

std::vector<bad_message> bad_receiver_messages() {
    const std::vector<uint8_t> small(1000, 0x55);
    std::vector<bad_message> table;
    for (size_t typed : {0, 1, 27, 47, 48, 55, 57, 1025, 65536})
        table.push_back({"video typed header of a bad size", 0, 0x8007,
                         typed == 0 ? std::vector<uint8_t>{} : video_typed(VYNlib_fourcc_UYVY, 64, 64, typed), small});
    for (uint32_t fourcc : {VYNlib_FOURCC('T', 'Q', 'C', '0'), VYNlib_FOURCC('T', 'Q', 'C', '7'),
                            VYNlib_FOURCC('H', '2', '6', '4'), VYNlib_FOURCC('H', 'E', 'V', 'C')}) {
        table.push_back({"compressed video far larger than its data", 0, 0x8007, video_typed(fourcc, 7680, 4320), small});
        table.push_back({"compressed video of no size", 0, 0x8007, video_typed(fourcc, 0, 0), small});
        table.push_back({"compressed video of negative size", 0, 0x8007, video_typed(fourcc, -64, -64), small});
    }
    for (uint32_t fourcc : {VYNlib_fourcc_UYVY, VYNlib_fourcc_BGRA, VYNlib_fourcc_NV12})
        table.push_back({"uncompressed video whose size lies", 0, 0x8007, video_typed(fourcc, 1920, 1080), small});
    for (size_t typed : {0, 1, 23, 31, 1025})
        table.push_back({"audio typed header of a bad size", 1, 0x8005, std::vector<uint8_t>(typed, 0), small});
    table.push_back({"audio claiming a million channels", 1, 0x8005,
                     audio_typed(VYNlib_FOURCC('F', 'L', 'T', 'p'), 48000, 1000000, 48000), small});
    table.push_back({"audio claiming more samples than it has", 1, 0x8005,
                     audio_typed(VYNlib_FOURCC('F', 'L', 'T', 'p'), 1 << 30, 2, 48000), small});
    table.push_back({"metadata without its NUL", 2, 0x8003, std::vector<uint8_t>(8, 0), std::vector<uint8_t>(64, 'm')});
    return table;
}

// ---- The run --------------------------------------------------------------------

// The figures of one process before and after an attack.
struct watched {
    const char* name;
    sender_process* process;
    process_usage before;
};

class hostile_peers : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv(victim_env)) GTEST_SKIP() << "victim mode";
        if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces";
        if (access(VYN_BINARY_DIR "/tools/vyn_test_sender", X_OK) != 0 ||
            access(VYN_BINARY_DIR "/tools/vyn_discovery_server", X_OK) != 0)
            GTEST_SKIP() << "the test sender or the discovery server is not built";
        ASSERT_TRUE(link.ok());
    }

    // Every watched process still runs, and within `settle` its threads and
    // descriptors are back to at most a few more than before and its memory
    // near where it was; prints the figures.
    // `kept_kib`: memory the attack may leave held on purpose, beyond the slack.
    void check_recovered(const char* attack, std::vector<watched>& all, long kept_kib = 0,
                         std::chrono::seconds settle = 15s) {
        for (auto& w : all) {
            SCOPED_TRACE(std::string(attack) + ": " + w.name);
            ASSERT_TRUE(w.process->running()) << "the process ended";
            process_usage now;
            const long memory_limit = w.before.resident_kib + memory_slack_kib + kept_kib;
            const auto end = clock_type::now() + settle;
            do {
                now = process_usage::of(w.process->pid());
                if (now.threads <= w.before.threads + 4 && now.descriptors <= w.before.descriptors + 4 &&
                    now.resident_kib <= memory_limit)
                    break;
                std::this_thread::sleep_for(200ms);
            } while (clock_type::now() < end);
            std::printf("[ figures  ] %-34s %-17s before: %s; after: %s\n", attack, w.name, w.before.text().c_str(),
                        now.text().c_str());
            EXPECT_LE(now.threads, w.before.threads + 4);
            EXPECT_LE(now.descriptors, w.before.descriptors + 4);
            EXPECT_LE(now.resident_kib, memory_limit);
        }
    }

    // Freed memory the allocator may keep for reuse: one budget's worth. The
    // address sanitizer holds freed memory back on purpose (its quarantine),
    // so there only threads and descriptors are compared.
    static constexpr long memory_slack_kib = sanitized ? 1L << 30 : 96 * 1024;
    // A receiver keeps a picture of the size its stream last announced for
    // each decoder it made; the compressed cases announce 7680x4320 (4:2:2,
    // 8 bits) to two decoders, and the picture stays after the peer goes.
    static constexpr long kept_pictures_kib = 2L * 7680 * 4320 * 2 / 1024;

    vyn::test::net_namespace victim{"hvict"}, attacker{"hatk"};
    vyn::test::veth_pair link{{&victim, std::string(victim_ip) + "/24", ""},
                              {&attacker, std::string(attacker_ip) + "/24", ""}};
};

TEST_F(hostile_peers, EveryProcessLivesAndTheGoodReceiverGetsEveryFrame) {
    // Long enough for every attack below; the sender stops after these frames.
    const int seconds = sanitized ? 150 : 110;
    const int frames = 60 * seconds;
    sender_process sender("ip", {"netns", "exec", victim.name(), VYN_BINARY_DIR "/tools/vyn_test_sender", "--name",
                                 "hostile target " + std::to_string(getpid()), "--frames", std::to_string(frames), "--size", "320x180", "--rate",
                                 "60/1", "--channels", "0", "--wait", "30000", "--linger", "2000"});
    const std::string port_text = sender.value_of("port=", 20000);
    ASSERT_FALSE(port_text.empty()) << "the sender printed no port";
    const uint16_t sender_port = uint16_t(std::stoi(port_text));
    sender_process tdns("ip", {"netns", "exec", victim.name(), VYN_BINARY_DIR "/tools/vyn_discovery_server",
                               "--listen", "0.0.0.0:5959"});
    ASSERT_FALSE(tdns.line(10000).empty()) << "the discovery server did not start";

    // The hostile "sender" the attacked receiver connects to.
    std::unique_ptr<vyn::test::raw_sender_peer> fake;
    attacker.run([&] { fake = std::make_unique<vyn::test::raw_sender_peer>(0, attacker_ip); });
    ASSERT_TRUE(fake && fake->listening());
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string urls = std::string(victim_ip) + ":" + std::to_string(sender_port) + "|" + attacker_ip + ":" +
                             std::to_string(fake->port());
    setenv(victim_env, urls.c_str(), 1);
    sender_process app("ip", {"netns", "exec", victim.name(), exe, "--gtest_filter=hostile_victim.Run"});
    unsetenv(victim_env);
    ASSERT_TRUE(attacker.run([&] { ASSERT_TRUE(fake->accept(20000)) << "the attacked receiver never came"; }));

    // The well-behaved receiver's latest figures.
    long received = 0, dropped = 0, gap = 0;
    // Reads what it printed, waiting up to `timeout_ms` for more.
    auto read_app = [&](int timeout_ms) {
        const auto until = clock_type::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now());
            const std::string l = app.line(int(std::max<long>(1, long(left.count()))));
            if (l.empty()) return;
            std::sscanf(l.c_str(), "video %ld dropped %ld gap %ld", &received, &dropped, &gap);
        }
    };
    const auto started = clock_type::now();
    while (received == 0 && clock_type::now() - started < 20s) read_app(500);
    ASSERT_GT(received, 0) << "the well-behaved receiver gets nothing";
    std::this_thread::sleep_for(2s);  // settled: the baseline
    read_app(50);
    // A frame lost while the machine was busy starting everything is not the attacks' doing.
    const long dropped_before = dropped;
    std::vector<watched> all = {{"sender", &sender, process_usage::of(sender.pid())},
                                {"receiving app", &app, process_usage::of(app.pid())},
                                {"discovery server", &tdns, process_usage::of(tdns.pid())}};
    // Each attack is measured against the figures before the first.
    auto attack = [&](const char* what, const std::function<void()>& run, long kept_kib = 0) {
        ASSERT_TRUE(attacker.run(run));
        read_app(50);
        std::printf("[ figures  ] %-34s well-behaved receiver: %ld frames, %ld dropped, longest gap so far %ld ms\n",
                    what, received, dropped, gap);
        check_recovered(what, all, kept_kib);
    };

    // --- The sender's stream port.
    const int claimers = 40;
    const size_t claimed_part = sanitized ? (2u << 20) : (8u << 20);
    attack("claims of 16 MiB", [&] {
        const process_usage during = claims(sender_port, claimers, 16u << 20, claimed_part, sender.pid());
        const long grown_mib = (during.resident_kib - all[0].before.resident_kib) / 1024;
        std::printf("[ figures  ] %d claims of 16 MiB, %zu MiB sent each: the sender grew by %ld MiB\n", claimers,
                    claimed_part >> 20, grown_mib);
        EXPECT_LT(grown_mib, 128) << "the partial messages are not bounded";
    });
    attack("bad headers to the sender", [&] {
        for (const auto& b : bad_sender_headers()) {
            const int fd = open_to(sender_port);
            ASSERT_GE(fd, 0);
            send_all(fd, b.bytes.data(), b.bytes.size());
            const auto end = clock_type::now() + 3s;
            bool closed = false;
            while (!(closed = ended(fd)) && clock_type::now() < end) std::this_thread::sleep_for(20ms);
            EXPECT_TRUE(closed) << b.what;
            ::close(fd);
        }
    });

    // --- Every port: a thousand at once, loops, the silent and the slow.
    const struct {
        const char* name;
        uint16_t port;
    } ports[] = {{"sender port", sender_port}, {"port 5960", 5960}, {"discovery server", 5959}};
    for (const auto& p : ports) {
        const std::string at = std::string(" at ") + p.name;
        attack(("1000 connections" + at).c_str(), [&] {
            std::vector<int> fds = connect_many(p.port, 1000);
            std::printf("[ figures  ] %zu of 1000 connections made%s\n", fds.size(), at.c_str());
            std::this_thread::sleep_for(1s);
            close_all(fds);
        });
        attack(("connect/close loop" + at).c_str(), [&] { vyn::test::connect_close_loop([&] { return open_to(p.port); }, 3s); });
        attack(("silent and one byte a second" + at).c_str(),
               [&] { silent_and_trickling(p.port, sanitized ? 50 : 200, 7s); });
    }

    // --- The attacked receiver: every bad message on a connection of its own.
    attack("bad messages to the receiver", [&] {
        for (const auto& m : bad_receiver_messages()) {
            SCOPED_TRACE(m.what);
            fake->send_message(m.type, m.version & 0x7FFF, m.typed, m.payload, true);
            // Claims of 16 MiB that stop half way, then a new connection.
            fake->send_raw(header(2, 0x8003, 8, 16u << 20));
            std::this_thread::sleep_for(50ms);
            EXPECT_TRUE(fake->accept(20000)) << "the receiver did not come back";
        }
    }, kept_pictures_kib);

    // Every frame the sender sent reached the well-behaved receiver.
    EXPECT_FALSE(sender.value_of("sent ", (seconds + 60) * 1000).empty()) << "the sender did not finish";
    const auto end = clock_type::now() + 10s;
    while (received + dropped < frames && clock_type::now() < end) read_app(500);
    std::printf("[ figures  ] the well-behaved receiver: %ld of %d frames, %ld dropped (%ld before the attacks), "
                "longest gap %ld ms\n", received, frames, dropped, dropped_before, gap);
    EXPECT_EQ(received + dropped, frames) << "frames were lost on the way";
    // Under the sanitizers a 60 fps receiver on a busy machine may fall
    // behind by itself: its drops are printed, not counted against the attacks.
    if (!sanitized) EXPECT_EQ(dropped - dropped_before, 0) << "frames were dropped during the attacks";
    fake.reset();
}

}  // namespace
