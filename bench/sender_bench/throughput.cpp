// Bytes per second through one connection of the server, unpaced with one
// frame waiting at most, beside a plain TCP connection on loopback moving
// the same bytes in the same pieces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/messages/buffer_pack.h"
#include "frames.h"
#include "send/server/send_vectors.h"

namespace sender_bench {

namespace {

double server_round(vyn::reference::stream_buffer* message, double seconds) {
    bench_owner owner;
    auto s = vyn::reference::send::server::create(nullptr, nullptr, &owner, false, "bench", "BENCH (bench)", nullptr);
    const pid_t child = spawn_self({"receivers", std::to_string(s->port()), "1", "drain"});
    owner.wait_full_video(1);
    vyn::reference::buffer_pack pack;
    pack.reset(0, false);
    pack.slots[0] = message;
    const double start = wall_seconds();
    std::uint64_t sent = 0;
    std::uint64_t queued = 0;
    while (wall_seconds() - start < seconds) {
        // At most one frame waits behind the one being written.
        while (queued > s->statistics().frames[0] + 1) std::this_thread::sleep_for(std::chrono::microseconds(20));
        s->send(pack);
        ++queued;
    }
    while (s->statistics().frames[0] < queued) std::this_thread::yield();
    const double wall = wall_seconds() - start;
    sent = s->statistics().bytes[0];
    s.reset();
    wait_child(child);
    return double(sent) / wall;
}

// The same bytes over a plain connection, written as the server writes
// them: every byte not yet sent in one call, in entries of at most
// `entry_bytes` (the whole pieces when 0).
double pair_round(const vyn::reference::stream_buffer& message, double seconds, std::size_t entry_bytes) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    socklen_t n = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    const pid_t child = spawn_self({"sink", std::to_string(ntohs(a.sin_port))});
    int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<vyn::reference::gather_piece> pieces;
    message.gather({}, pieces);
    std::uint64_t per_message = 0;
    for (auto& p : pieces) per_message += p.size;
    std::vector<iovec> v;
    const double start = wall_seconds();
    std::uint64_t sent = 0;
    while (wall_seconds() - start < seconds) {
        std::uint64_t done = 0;
        while (done < per_message) {
            vyn::reference::send::cut_send_vectors(pieces, done, entry_bytes ? entry_bytes : SIZE_MAX, 1024, v);
            msghdr h{};
            h.msg_iov = v.data();
            h.msg_iovlen = v.size();
            const ssize_t k = ::sendmsg(fd, &h, MSG_NOSIGNAL);
            if (k <= 0) break;
            done += std::uint64_t(k);
        }
        sent += done;
    }
    const double wall = wall_seconds() - start;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    wait_child(child);
    return double(sent) / wall;
}

}  // namespace

int throughput(double seconds) {
    // The short waits for the sent frame should be short: no timer slack.
    prctl(PR_SET_TIMERSLACK, 1000UL);
    frame_source frames;
    vyn::reference::stream_buffer* message = frames.next_full();
    if (!message) return 1;
    std::vector<double> server, pair, pair_4k;
    for (int round = 0; round < 3; ++round) {
        server.push_back(server_round(message, seconds));
        pair.push_back(pair_round(*message, seconds, 0));
        pair_4k.push_back(pair_round(*message, seconds, 4096));
        std::printf("{\"bench\":\"throughput\",\"round\":%d,\"message_bytes\":%llu,\"server_MBps\":%.1f,"
                    "\"socket_pair_MBps\":%.1f,\"socket_pair_4k_entries_MBps\":%.1f}\n",
                    round, static_cast<unsigned long long>(message->header().wire_size()), server.back() / 1e6,
                    pair.back() / 1e6, pair_4k.back() / 1e6);
        std::fflush(stdout);
    }
    for (auto* v : {&server, &pair, &pair_4k}) std::sort(v->begin(), v->end());
    std::printf("{\"bench\":\"throughput_summary\",\"server_MBps\":%.1f,\"socket_pair_MBps\":%.1f,"
                "\"socket_pair_4k_entries_MBps\":%.1f,\"ratio\":%.3f,\"cores_allowed\":%d}\n",
                server[1] / 1e6, pair[1] / 1e6, pair_4k[1] / 1e6, server[1] / pair[1], allowed_cores());
    message->release();
    return 0;
}

}  // namespace sender_bench
