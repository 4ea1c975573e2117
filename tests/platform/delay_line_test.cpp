// The tests' long path: a connect takes the round trip asked for, a TCP stream
// crosses it whole, and the loss asked for is what is lost.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/delay_line.h"
#include "support/netns.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A socket of `type` made in `ns`, bound to address:port; -1 on failure.
int bound_socket(const vyn::test::net_namespace& ns, int type, const char* address, int port) {
    // Stays -1 if the lambda is never run, so callers need only one check.
    int s = -1;
    // A socket keeps the network namespace it was made in, so the descriptor still works on that
    // network after run returns.
    ns.run([&] {
        s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = inet_addr(address);
        // A failed socket() is caught here too, since bind on -1 fails. Only stream sockets need
        // to listen.
        if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            (type == SOCK_STREAM && ::listen(s, 8) != 0)) {
            ::close(s);
            s = -1;
        }
    });
    return s;
}

// inet_addr already gives network byte order; only the port needs htons.
sockaddr_in address_of(const char* address, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = inet_addr(address);
    return to;
}

// A TCP connect takes one round trip (SYN, SYN-ACK); the first one also
// waits a round trip for ARP, so the second is timed.
TEST(delay_line, a_connect_takes_the_round_trip_asked_for) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    vyn::test::net_namespace a("dla"), b("dlb");
    // The two delays give windows of 20 to 35 ms and 200 to 215 ms, which do not overlap, so a
    // fixed delay could not pass both.
    for (int one_way : {10, 100}) {
        vyn::test::delay_line line({&a, "10.200.91.1/24", ""}, {&b, "10.200.91.2/24", ""}, {.one_way_ms = one_way});
        ASSERT_TRUE(line.ok());
        // Nothing accepts on this socket: the kernel completes the handshake for a listening
        // socket, and the connect needs no more.
        const int listener = bound_socket(b, SOCK_STREAM, "10.200.91.2", 7810);
        ASSERT_GE(listener, 0);
        // If no connect succeeds this stays negative and the lower bound below fails.
        double ms = -1;
        ASSERT_TRUE(a.run([&] {
            for (int attempt = 0; attempt < 2; ++attempt) {
                const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in to = address_of("10.200.91.2", 7810);
                const auto start = clock_type::now();
                // A blocking connect returns once the SYN-ACK is in, so the clock spans one
                // crossing each way. The second attempt overwrites the first one's time.
                if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
                    ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
                ::close(s);
            }
        }));
        ::close(listener);
        EXPECT_GE(ms, 2.0 * one_way) << one_way;
        EXPECT_LT(ms, 2.0 * one_way + 15) << one_way;
    }
}

// 16 MiB over TCP at 200 ms round trip arrive whole, and the delay line
// drops none of them.
TEST(delay_line, carries_a_tcp_stream_whole) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    vyn::test::net_namespace a("dla"), b("dlb");
    vyn::test::delay_line line({&a, "10.200.92.1/24", ""}, {&b, "10.200.92.2/24", ""}, {.one_way_ms = 100});
    ASSERT_TRUE(line.ok());
    constexpr std::size_t total = 16u << 20;
    const int listener = bound_socket(b, SOCK_STREAM, "10.200.92.2", 7811);
    ASSERT_GE(listener, 0);
    // The reader thread writes both of these without a lock; the test may read them only after the
    // join.
    std::size_t received = 0;
    bool pattern_held = true;
    std::thread reader([&] {
        // Blocks until the sender connects. On failure s is negative, which skips both the loop
        // and the close.
        const int s = ::accept(listener, nullptr, nullptr);
        std::vector<unsigned char> buffer(1 << 16);
        for (ssize_t n; s >= 0 && (n = ::recv(s, buffer.data(), buffer.size(), 0)) > 0;) {
            // The byte at stream offset k must be k * 7 modulo 256, so offset 300 holds 52. A gap
            // or repeat shifts the pattern unless its length is a multiple of 256, and the byte
            // total covers that case.
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] != static_cast<unsigned char>((received + i) * 7)) pattern_held = false;
            received += std::size_t(n);
        }
        if (s >= 0) ::close(s);
    });
    // The time runs from before the connect until the reader has seen the end of the stream, so it
    // includes the handshake and the last crossing.
    const auto start = clock_type::now();
    ASSERT_TRUE(a.run([&] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = address_of("10.200.92.2", 7811);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
            std::vector<unsigned char> chunk(1 << 16);
            for (std::size_t sent = 0; sent < total;) {
                // Filled anew from `sent` each round, because a short send moves the start of the
                // pattern: after 1000 bytes the next chunk must begin with 88.
                for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>((sent + i) * 7);
                // MSG_NOSIGNAL makes a closed connection an error return here instead of a SIGPIPE
                // that would end the test program.
                const ssize_t n = ::send(s, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                if (std::size_t(n) < chunk.size()) {
                    sent += std::size_t(n);
                    continue;  // the next round writes from the exact next byte
                }
                sent += chunk.size();
            }
        }
        ::close(s);
    }));
    // The sender has closed its socket by now, which makes the reader's recv return 0 and lets the
    // thread finish.
    reader.join();
    ::close(listener);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    EXPECT_EQ(received, total);
    EXPECT_TRUE(pattern_held);
    // Direction 0 runs from a to b. TCP resends what is dropped, so a whole stream alone would not
    // show drops; these counters do.
    EXPECT_EQ(line.direction(0).overflowed, 0u);
    EXPECT_EQ(line.direction(0).lost, 0u);
    std::printf("16 MiB over 200 ms round trip in %.2f s (%.0f Mbit/s)\n", seconds, total * 8 / seconds / 1e6);
}

TEST(delay_line, loses_the_share_asked_for) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    vyn::test::net_namespace a("dla"), b("dlb");
    vyn::test::delay_line line({&a, "10.200.93.1/24", ""}, {&b, "10.200.93.2/24", ""},
                               {.one_way_ms = 1, .loss_percent = 20.0});
    ASSERT_TRUE(line.ok());
    const int sink = bound_socket(b, SOCK_DGRAM, "10.200.93.2", 7812);
    // Made in namespace a, so its datagrams have to cross the line to reach the sink.
    const int source = bound_socket(a, SOCK_DGRAM, "10.200.93.1", 7813);
    ASSERT_GE(sink, 0);
    ASSERT_GE(source, 0);
    const sockaddr_in to = address_of("10.200.93.2", 7812);
    // Bursts of 50, drained between them, so the sink's buffer never fills.
    constexpr int sent = 2000;
    int received = 0, value;
    for (int i = 0; i < sent; ++i) {
        ::sendto(source, &i, sizeof i, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // Bursts end at i = 49, 99 and so on up to 1999, 40 in all. The last one waits 100 ms
        // instead of 5 to let late datagrams in.
        if (i % 50 == 49 || i == sent - 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(i == sent - 1 ? 100 : 5));
            while (::recv(sink, &value, sizeof value, MSG_DONTWAIT) > 0) ++received;
        }
    }
    ::close(sink);
    ::close(source);
    // 400 missing datagrams give exactly 20 percent; the bounds accept 301 to 499. With
    // independent losses the standard deviation is about 18 datagrams, so chance alone hardly ever
    // fails this.
    const double share = 100.0 * (sent - received) / sent;
    EXPECT_GT(share, 15.0);
    EXPECT_LT(share, 25.0);
    const auto there = line.direction(0);
    // The line's own counters must agree with what the sockets saw, within 3 points: 400 lost and
    // 1600 carried also make 20 percent.
    EXPECT_NEAR(100.0 * there.lost / double(there.lost + there.carried), share, 3.0);
}

}  // namespace
