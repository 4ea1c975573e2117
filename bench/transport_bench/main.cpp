// Moves messages of 500 KB (a compressed 1080p frame) over each transport on
// loopback and, in the same run, over a plain TCP connection: messages per
// second and CPU seconds (user + system, whole process) per gigabit moved.
//   transport_bench [messages [tcp|udp|parity|mtcp|quic]]   (default 2000, all)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "transport/mtcp/receive.h"
#include "transport/mtcp/send.h"
#include "transport/quic/receive.h"
#include "transport/quic/send.h"
#include "transport/udp/datagram_writer.h"
#include "transport/udp/reassembly.h"
#include "transport/udp/receive.h"
#include "transport/udp/send.h"

namespace {

constexpr size_t message_size = 500 * 1000;
constexpr size_t in_flight = 2;  // messages sent ahead of the last one delivered

// Covers all threads of the process, so the cost of both ends of a loopback transport is included.
// Only the difference between two readings is of use.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Counts whole messages; copies each into one buffer, as a receiver would.
class counting_destination : public VYN_multicast::handoff::buffer_destination {
public:
    // The buffer grows and never shrinks, so after the first message no allocation disturbs the
    // timing. Neither it nor at_ is under lock_: the calls for one message must finish before the
    // next message starts.
    bool start(size_t total) override {
        at_ = 0;
        total_ = total;
        if (buffer_.size() < total) buffer_.resize(total);
        return true;
    }
    // Pieces are appended in the order they come, so start must already have sized the buffer for
    // the whole message.
    size_t write(const uint8_t* d, size_t n) override {
        std::memcpy(buffer_.data() + at_, d, n);
        at_ += n;
        return n;
    }
    // Whole means exactly message_size bytes were written; the announced total is not consulted.
    void end() override { arrived(at_ == message_size); }
    // A bad message still raises count_, so the sender's window keeps moving. The damage shows in
    // bad_, which measure checks at the end.
    void arrived(bool whole) {
        std::lock_guard<std::mutex> l(lock_);
        ++count_;
        bad_ += !whole;
        changed_.notify_all();
    }
    // n is a total since construction, not a number of new arrivals. The condition is tested
    // before sleeping, so earlier arrivals are not missed; false means ten seconds passed without
    // reaching n.
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, std::chrono::seconds(10), [&] { return count_ >= n; });
    }
    size_t bad() {
        std::lock_guard<std::mutex> l(lock_);
        return bad_;
    }

private:
    std::vector<uint8_t> buffer_;
    size_t at_ = 0, total_ = 0;
    // Lets the QUIC adapter read at_ to judge whether a message is whole.
    friend class quic_counting_destination;
    std::mutex lock_;
    std::condition_variable changed_;
    size_t count_ = 0, bad_ = 0;
};

// The same count for messages that come by QUIC.
class quic_counting_destination : public VYN_quic::handoff::buffer_destination {
public:
    // Keeps only a reference, so the inner destination must outlive this adapter.
    explicit quic_counting_destination(counting_destination& inner) : inner_(inner) {}
    bool start(size_t total) override { return inner_.start(total); }
    size_t write(const uint8_t* d, size_t n) override { return inner_.write(d, n); }
    // Either a failure told by the transport or a wrong length makes the message count as bad.
    void end(bool ok) override { inner_.arrived(ok && inner_.at_ == message_size); }

private:
    counting_destination& inner_;
};

struct result {
    const char* name;
    size_t messages;
    double wall, cpu;
    bool ok;
};

// The bit rate counts message payload only, without protocol headers: 2000 messages of 500000
// bytes are 8 Gbit.
void report(const result& r) {
    const double gigabits = double(r.messages) * message_size * 8 / 1e9;
    std::printf("%-34s %9.0f msg/s %8.2f Gbit/s %8.3f CPU s/Gbit%s\n", r.name, double(r.messages) / r.wall,
                gigabits / r.wall, r.cpu / gigabits, r.ok ? "" : "  (INCOMPLETE)");
}

// Runs `send_one(i)` for every message, at most `in_flight` ahead of the
// destination, and measures.
result measure(const char* name, size_t n, counting_destination& dest, const std::function<void(size_t)>& send_one) {
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
        // With in_flight at 2, messages 0 and 1 go out at once, message 2 waits for one delivery
        // and message 3 for two.
        if (i >= in_flight) ok = dest.wait_for(i - in_flight + 1);
        send_one(i);
    }
    // The last messages are still under way when the loop ends, so the clock stops only after all
    // n have arrived. A timeout earlier in the run skips this wait.
    ok = ok && dest.wait_for(n) && dest.bad() == 0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {name, n, wall, cpu_seconds() - c0, ok};
}

// The baseline for the other rows. The acceptor listens on a port the system picks, and connect
// can finish before accept is called because the kernel queues the connection.
result plain_tcp(size_t n, const std::vector<uint8_t>& msg) {
    asio::io_context io;
    asio::ip::tcp::acceptor acc(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::ip::tcp::socket client(io), server(io);
    client.connect(acc.local_endpoint());
    acc.accept(server);
    // Without this the short last segment of a message could be held back until earlier data is
    // acknowledged.
    client.set_option(asio::ip::tcp::no_delay(true));
    counting_destination dest;
    // Reading needs its own thread: a message can exceed what the socket buffers hold, and the
    // blocking send would then never finish.
    std::thread reader([&] {
        std::vector<uint8_t> buf(65536), whole(message_size);
        size_t got = 0, total = 0;
        // The stream has no framing, so the reader stops after the expected number of bytes, or
        // earlier on an error or a closed connection.
        while (total < n * message_size) {
            const ssize_t r = ::recv(server.native_handle(), buf.data(), buf.size(), 0);
            if (r <= 0) break;
            // One read can cross a message boundary. With got at 499000 and 65536 bytes read, the
            // first pass takes 1000 and counts a message, and the next puts 64536 into the
            // following one.
            for (size_t off = 0; off < size_t(r);) {
                const size_t take = std::min(size_t(r) - off, message_size - got);
                std::memcpy(whole.data() + got, buf.data() + off, take);
                got += take;
                off += take;
                if (got == message_size) {
                    dest.arrived(true);
                    got = 0;
                }
            }
            total += size_t(r);
        }
    });
    auto r = measure("plain TCP connection", n, dest, [&](size_t) {
        size_t off = 0;
        while (off < msg.size()) {
            // Send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a broken
            // connection into an error return where SIGPIPE would end the process.
            const ssize_t w = ::send(client.native_handle(), msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += size_t(w);
        }
    });
    // The reader uses the sockets and dest by reference, so it must end before they go out of
    // scope.
    reader.join();
    return r;
}

// The receiver is built first because the sender needs the port it got. The sender's configuration
// starts as a copy, which keeps the stream id the same on both ends.
result udp_loopback(size_t n, const std::vector<uint8_t>& msg) {
    counting_destination dest;
    VYN_multicast::config_t rc;
    rc.address = asio::ip::address_v4::any();
    rc.stream_id = 42;
    VYN_multicast::receive receiver(rc, &dest);
    VYN_multicast::config_t sc = rc;
    sc.address = asio::ip::address_v4::loopback();
    sc.port = receiver.local_port();
    VYN_multicast::send sender(sc);
    VYN_multicast::send::packetize pk;
    return measure("UDP (loopback: no parity)", n, dest, [&](size_t) {
        // The callback gives the whole message for the first index pair and an empty block for any
        // other, so each call packs one message.
        auto& list = pk([&](size_t m, size_t b) {
            return m == 0 && b == 0 ? VYN_multicast::handoff::block{msg.data(), msg.size()}
                                    : VYN_multicast::handoff::block{nullptr, 0};
        });
        sender(list.at(0), {0, 0}, nullptr);
    });
}

// The parity work of the UDP path without sockets: packetize with parity,
// write the datagrams, drop one per group and rebuild it from the parity.
result udp_parity_in_process(size_t n, const std::vector<uint8_t>& msg) {
    using namespace VYN_multicast;
    // Declared before the reassembly window, which holds a pointer to it and so must be destroyed
    // first.
    counting_destination dest;
    receive_details::reassembly window(&dest);
    send::packetize pk;
    uint16_t seq = 0;
    return measure("UDP parity path, 1/16 lost (no I/O)", n, dest, [&](size_t) {
        auto& list = pk([&](size_t m, size_t b) {
            return m == 0 && b == 0 ? handoff::block{msg.data(), msg.size()} : handoff::block{nullptr, 0};
        });
        size_t k = 0;
        send_details::write_datagrams(*list.at(0), 42, seq, true, [&](uint64_t, const iovec* iov, size_t cnt) {
            // k starts at zero for each message, so datagrams 3, 19, 35 and so on are dropped: one
            // in every full run of sixteen.
            if (k++ % 16 == 3) return;
            auto* p = receive_details::allocate_packet();
            // Gathers the scattered pieces into one contiguous datagram, as a socket read would
            // deliver it. The payload length leaves out the header, so len must be complete before
            // it is set.
            size_t len = 0;
            for (size_t i = 0; i < cnt; ++i) {
                std::memcpy(p->datagram + len, iov[i].iov_base, iov[i].iov_len);
                len += iov[i].iov_len;
            }
            p->payload_length = uint32_t(len - wire::header_size);
            window.reassemble(p);
        });
    });
}

result mtcp_loopback(size_t n, const std::vector<uint8_t>& msg) {
    counting_destination dest;
    VYN_tcp::receive::config_type rc;
    // The receiver is told to expect loopback as its one peer, and the sender then aims at the
    // port the receiver reports.
    rc.peers = {asio::ip::address_v4::loopback()};
    VYN_tcp::receive receiver(rc, &dest);
    VYN_tcp::send::config_type sc;
    sc.receiver = asio::ip::address_v4::loopback();
    sc.port = receiver.port();
    VYN_tcp::send sender(sc);
    VYN_tcp::send::packetize pk;
    return measure("multi-TCP (loopback)", n, dest, [&](size_t) {
        auto& list = pk([&](size_t m, size_t b) {
            return m == 0 && b == 0 ? VYN_multicast::handoff::block{msg.data(), msg.size()}
                                    : VYN_multicast::handoff::block{nullptr, 0};
        });
        sender(list.at(0), {0, 0}, nullptr);
    });
}

result quic_loopback(size_t n, const std::vector<uint8_t>& msg) {
    counting_destination counted;
    quic_counting_destination dest(counted);
    qor_quic::quic_addr loopback{};
    loopback.v4.sin_family = AF_INET;
    loopback.v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Both ends derive the key from the same id, 7; changing it on one side only would leave them
    // with different keys.
    VYN_quic::receive_type receiver(VYN_quic::stream_key_from_id(7), &dest, {loopback});
    VYN_quic::send_type::config_unicast_type sc;
    sc.peer = asio::ip::address_v4::loopback();
    sc.port = uint16_t(receiver.port());
    sc.key = VYN_quic::stream_key_from_id(7);
    sc.disconnect_timeout_ms = 2000;
    VYN_quic::send_type sender(sc);
    VYN_quic::send_type::packetize_type pk;
    // A failed set-up is reported as an incomplete row at once, without sending or waiting for a
    // delivery.
    if (receiver.failed() || sender.failed()) return {"QUIC (loopback)", 0, 1, 0, false};
    // Measures on the inner destination, since the adapter passes every arrival on to it.
    return measure("QUIC (loopback)", n, counted, [&](size_t) {
        pk([&](size_t m, size_t b) {
            return m == 0 && b == 0 ? VYN_multicast::handoff::block{msg.data(), msg.size()}
                                    : VYN_multicast::handoff::block{nullptr, 0};
        });
        sender(pk.messages().at(0), 0, nullptr);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 2000;
    std::vector<uint8_t> msg(message_size);
    // The product alone repeats every 256 bytes; the shifted term changes the pattern every 512.
    // The destinations check lengths only, so these values are not compared on arrival.
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i * 131 + (i >> 9));
    // An optional second argument runs one transport only: tcp, udp, parity, mtcp or quic.
    const std::string only = argc > 2 ? argv[2] : "";
    auto runs = [&](const char* name) { return only.empty() || only == name; };
    std::printf("%zu messages of %zu bytes, %zu in flight\n", n, message_size, in_flight);
    if (runs("tcp")) report(plain_tcp(n, msg));
    if (runs("udp")) report(udp_loopback(n, msg));
    if (runs("parity")) report(udp_parity_in_process(n, msg));
    if (runs("mtcp")) report(mtcp_loopback(n, msg));
    if (runs("quic")) report(quic_loopback(n, msg));
    // A full run measures plain TCP a second time, so the first and last rows show how far the
    // machine's speed drifted in between.
    if (only.empty()) report(plain_tcp(n, msg));
    return 0;
}
