// The QUIC transport: addresses, stream keys, framing, and send_type to
// receive_type over loopback and between namespaces.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "e2e_fixture.h"
#include "platform/quic/connection_impl.h"
#include "tests/support/delay_line.h"
#include "tests/support/netns.h"
#include "transport/quic/address_text.h"
#include "transport/quic/receive.h"
#include "transport/quic/send.h"
#include "transport/scramble/scramble_constants.h"

using namespace VYN_quic;
using namespace std::chrono_literals;
using qor_quic::quic_addr;
using handoff_block = VYN_multicast::handoff::block;

// Under loss, ngtcp2 0.12 drops its own pointers to a few small blocks that
// it allocates inside ngtcp2_conn_read_pkt, and inside ngtcp2_conn_handle_expiry
// when a timer finds packets lost: a leak check taken while the
// connection still runs, before any teardown of ours, already finds them
// unreachable. The sanitizer build looks past those blocks alone, so a
// connection or stream left behind is still reported; the slow unwinder lets
// allocation stacks reach through the library to that frame.
// A child that exits just after its server started may catch a thread still
// inside the sanitizer's own start-up, which holds a block from glibc's
// pthread_getattr_np before the thread's stack is known to the leak check:
// that block is looked past too (it is never ours).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:ngtcp2_conn_read_pkt_versioned\n"
           "leak:ngtcp2_conn_handle_expiry\n"
           "leak:__pthread_getattr_np\n";
}
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

quic_addr host(const char* text) {
    quic_addr a{};
    EXPECT_TRUE(qor_quic::addr_from_text(a, text)) << text;
    return a;
}

// A QUIC destination that checks each whole message like the other transports' tests.
class checking_quic_destination : public VYN_quic::handoff::buffer_destination {
public:
    checking_quic_destination(std::vector<size_t> sizes) : inner_(std::move(sizes), true) {}
    ~checking_quic_destination() = default;
    bool start(size_t total) override {
        ++starts;
        return inner_.start(total);
    }
    size_t write(const uint8_t* d, size_t n) override { return inner_.write(d, n); }
    void end(bool ok) override {
        if (ok)
            inner_.end();
        else
            ++abandoned;
    }
    e2e::checking_destination& inner() { return inner_; }
    std::atomic<int> starts{0}, abandoned{0};

private:
    e2e::checking_destination inner_;
};

send_type::config_unicast_type to(const receive_type& r, uint32_t id, const char* peer = "127.0.0.1") {
    send_type::config_unicast_type c;
    c.peer = asio::ip::make_address(peer);
    c.port = uint16_t(r.port());
    c.key = stream_key_from_id(id);
    c.disconnect_timeout_ms = 2000;
    return c;
}

send_type::packetize_type::message_ptr frame(send_type::packetize_type& pk, const std::vector<uint8_t>& bytes,
                                             size_t pieces = 1) {
    pk([&](size_t m, size_t b) -> handoff_block {
        if (m != 0 || b >= pieces) return {nullptr, 0};
        const size_t step = bytes.size() / pieces;
        const size_t from = b * step, to = b + 1 == pieces ? bytes.size() : from + step;
        return {bytes.data() + from, to - from};
    });
    return pk.messages().at(0);
}

// Sends the messages in order, keeping at most `window` of them uncompleted.
// The sender's own limit counts a send until its completion, which on a
// loaded machine comes well after the receiver has the message, so the window
// is counted where the limit is.
void send_all(send_type& sender, checking_quic_destination& dest, const std::vector<size_t>& sizes, size_t window,
              std::atomic<int>& failures) {
    struct in_flight {
        std::mutex m;
        std::condition_variable cv;
        size_t count = 0;
    };
    auto flight = std::make_shared<in_flight>();
    send_type::packetize_type pk;
    for (size_t i = 0; i < sizes.size(); ++i) {
        {
            std::unique_lock lock(flight->m);
            ASSERT_TRUE(flight->cv.wait_for(lock, 20s, [&] { return flight->count < window; }))
                << "stalled before " << i << " delivered " << dest.inner().count() << " damaged "
                << dest.inner().damaged() << " failed " << sender.failed();
            ++flight->count;
        }
        auto bytes = std::make_shared<std::vector<uint8_t>>(e2e::make_message(uint32_t(i), sizes[i]));
        ASSERT_TRUE(sender(frame(pk, *bytes, 1 + i % 3), 0, [bytes, flight, &failures](bool ok) {
            failures += !ok;
            std::lock_guard lock(flight->m);
            --flight->count;
            flight->cv.notify_all();
        })) << "send " << i << " refused";
    }
}

std::vector<quic_addr> local_senders() { return {host("127.0.0.1")}; }

}  // namespace

TEST(QuicAddress, TextForms) {
    quic_addr a{};
    qor_quic::addr_set_port(a, 5960);
    ASSERT_TRUE(qor_quic::addr_from_text(a, "*"));
    EXPECT_TRUE(qor_quic::addr_is_unspecified(a));
    EXPECT_EQ(a.family(), AF_UNSPEC);
    EXPECT_EQ(qor_quic::addr_port(a), 5960);

    struct row {
        const char* text;
        bool ok;
        sa_family_t family;
        uint16_t port;
    };
    const row rows[] = {
        {"10.0.0.2:7000", true, AF_INET, 7000}, {"10.0.0.2", true, AF_INET, 5960},
        {"fe80::1", true, AF_INET6, 5960},      {"[fe80::1]:6000", true, AF_INET6, 6000},
        {"fe80::1]:6000", false, 0, 0},         {"[fe80::1]", false, 0, 0},
        {"10.0.0.2:70000", false, 0, 0},        {"name.example", false, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        quic_addr b{};
        b.v4.sin_family = AF_INET;
        qor_quic::addr_set_port(b, 5960);
        EXPECT_EQ(qor_quic::addr_from_text(b, r.text), r.ok);
        if (r.ok) {
            EXPECT_EQ(b.family(), r.family);
            EXPECT_EQ(qor_quic::addr_port(b), r.port);
        }
    }
    quic_addr c = host("192.168.1.5:5960");
    EXPECT_EQ(qor_quic::addr_to_host_text(c), "192.168.1.5");
    EXPECT_EQ(qor_quic::addr_to_endpoint_text(c), "192.168.1.5:5960");
    EXPECT_EQ(qor_quic::addr_to_endpoint_text(host("[::1]:7")), "[::1]:7");
    quic_addr d = host("192.168.1.5:5961");
    EXPECT_TRUE(qor_quic::addr_equal_ignoring_port(c, d));
    EXPECT_FALSE(qor_quic::addr_equal(c, d));
    EXPECT_FALSE(qor_quic::addr_equal_ignoring_port(c, host("[::ffff:192.168.1.5]:5960")));
    quic_addr e{};
    qor_quic::addr_set_port(e, 9);
    ASSERT_TRUE(qor_quic::addr_resolve(e, "localhost"));
    EXPECT_EQ(qor_quic::addr_port(e), 9);
}

TEST(QuicStreamKey, LayoutAndLow32Bits) {
    namespace k = vyn::transport::quic_keys;
    const stream_key zero = stream_key_from_id(0);
    const stream_key expected = {0x37, 0x9C, 0x1A, 0x5E, 0x56, 0x4E, 0x56, 0x51,
                                 0x05, 0x48, 0x6F, 0x2B, 0x1D, 0xE9, 0xC3, 0xA7};
    EXPECT_EQ(zero, expected);
    const stream_key one = stream_key_from_id(1);
    EXPECT_EQ(one[0], uint8_t((k::stream_id_mask ^ 1) & 0xFF));
    // Announced ids are parsed as numbers and cut to 32 bits.
    EXPECT_EQ(stream_key_from_id(uint32_t(std::stoull("4294967297"))), one);
}

TEST(QuicFraming, MessagesPointIntoTheBlocks) {
    send_type::packetize_type pk;
    const uint8_t header[12] = {1, 2, 3}, body[5] = {9, 9, 9, 9, 9};
    pk([&](size_t m, size_t b) -> handoff_block {
        if (m == 0) return b == 0 ? handoff_block{header, 12} : b == 1 ? handoff_block{body, 5} : handoff_block{nullptr, 0};
        if (m == 1) return b == 0 ? handoff_block{header, 0} : b == 1 ? handoff_block{body, 0} : handoff_block{nullptr, 0};
        return {nullptr, 0};
    });
    ASSERT_EQ(pk.messages().size(), 2u);
    const auto& a = *pk.messages()[0];
    EXPECT_EQ(a.buffer_count, 3u);
    EXPECT_EQ(a.total, 17u);
    EXPECT_EQ(a.lengths[0], 4u);
    EXPECT_EQ(a.pointers[1], header);
    EXPECT_EQ(a.pointers[2], body);
    uint8_t prefix[4];
    std::memcpy(prefix, a.pointers[0], 4);
    EXPECT_EQ(prefix[0], 17);
    const auto& z = *pk.messages()[1];
    EXPECT_EQ(z.total, 0u);
    EXPECT_EQ(z.buffer_count, 3u);  // the length word and both empty blocks

    pk([](size_t, size_t) { return handoff_block{nullptr, 0}; });
    EXPECT_TRUE(pk.messages().empty());
    EXPECT_THROW(pk(VYN_multicast::handoff::block_source()), std::bad_function_call);

    // More blocks than buffers: the message goes whole, gathered.
    std::vector<uint8_t> many(40);
    for (size_t i = 0; i < many.size(); ++i) many[i] = uint8_t(i);
    pk([&](size_t m, size_t b) -> handoff_block {
        return m == 0 && b < 20 ? handoff_block{many.data() + 2 * b, 2} : handoff_block{nullptr, 0};
    });
    const auto& g = *pk.messages()[0];
    EXPECT_EQ(g.total, 40u);
    ASSERT_EQ(g.buffer_count, 2u);
    EXPECT_EQ(std::vector<uint8_t>(g.pointers[1], g.pointers[1] + g.lengths[1]), many);
}

TEST(QuicTransport, MessagesArriveByteExactAndInOrder) {
    const auto sizes = e2e::message_sizes(1500, 7);
    checking_quic_destination dest(sizes);
    receive_type receiver(stream_key_from_id(42), &dest, local_senders());
    ASSERT_FALSE(receiver.failed());
    EXPECT_GE(receiver.port(), 5960u);
    std::atomic<int> failures{0};
    {
        send_type sender(to(receiver, 42));
        ASSERT_FALSE(sender.failed());
        send_all(sender, dest, sizes, 16, failures);
        ASSERT_TRUE(dest.inner().wait_for(sizes.size(), 30s));
    }
    EXPECT_EQ(dest.inner().damaged(), 0u);
    EXPECT_EQ(failures.load(), 0);
}

TEST(QuicTransport, PeersOnThisMachineGoThroughLoopback) {
    checking_quic_destination dest({});
    receive_type receiver(stream_key_from_id(43), &dest, local_senders());
    for (const char* peer : {"127.0.0.2", "::1"}) {
        send_type sender(to(receiver, 43, peer));
        EXPECT_EQ(qor_quic::addr_to_endpoint_text(sender.requested().remote_address),
                  "127.0.0.1:" + std::to_string(receiver.port()));
    }
    for (const auto& own : enumerate_interfaces(false)) {
        send_type sender(to(receiver, 43, own.address.to_string().c_str()));
        EXPECT_EQ(qor_quic::addr_to_host_text(sender.requested().remote_address), "127.0.0.1");
    }
}

TEST(QuicTransport, ZeroLengthMessagesStartAndEnd) {
    checking_quic_destination dest({0, 0, 3, 0});
    receive_type receiver(stream_key_from_id(44), &dest, local_senders());
    send_type sender(to(receiver, 44));
    send_type::packetize_type pk;
    std::atomic<int> failures{0};
    const std::vector<size_t> sizes = {0, 0, 3, 0};
    std::vector<std::shared_ptr<std::vector<uint8_t>>> keep;
    for (size_t i = 0; i < sizes.size(); ++i) {
        keep.push_back(std::make_shared<std::vector<uint8_t>>(e2e::make_message(uint32_t(i), sizes[i])));
        pk([&](size_t m, size_t b) -> handoff_block {
            return m == 0 && b == 0 ? handoff_block{keep.back()->data() ? keep.back()->data() : reinterpret_cast<const uint8_t*>(""), keep.back()->size()}
                                    : handoff_block{nullptr, 0};
        });
        ASSERT_TRUE(sender(pk.messages()[0], 0, [&](bool ok) { failures += !ok; }));
    }
    ASSERT_TRUE(dest.inner().wait_for(4, 10s));
    EXPECT_EQ(dest.inner().damaged(), 0u);
}

TEST(QuicTransport, StrangersWithTheKeyAreRefused) {
    checking_quic_destination dest({5});
    // The sender is somewhere else: a stream from this machine is a stranger's.
    receive_type receiver(stream_key_from_id(45), &dest, {host("10.250.0.9")});
    send_type sender(to(receiver, 45));
    send_type::packetize_type pk;
    std::vector<uint8_t> bytes = e2e::make_message(0, 5);
    std::promise<bool> outcome;
    sender(frame(pk, bytes), 0, [&](bool ok) { outcome.set_value(ok); });
    auto f = outcome.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    // The packets may be acknowledged, but the stream is refused and ends.
    for (int i = 0; i < 500 && !sender.failed(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(sender.failed());
    EXPECT_EQ(dest.starts.load(), 0);
}

// Key split 5 + 11 and a length prefix split 1 + 3, each piece its own packet.
TEST(QuicTransport, KeyAndPrefixAssembledFromPieces) {
    checking_quic_destination dest({6});
    receive_type receiver(stream_key_from_id(46), &dest, local_senders());
    auto device = details::shared_device();
    qor_quic::connection_settings_type s;
    s.remote_address = host("127.0.0.1");
    qor_quic::addr_set_port(s.remote_address, uint16_t(receiver.port()));
    s.encryption = false;
    qor_quic::stream_type stream = device->manager->open_stream(s);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream.open([] {}, [](const uint8_t*, uint32_t) { return UINT32_MAX; }));
    const stream_key key = stream_key_from_id(46);
    const std::vector<uint8_t> message = e2e::make_message(0, 6);
    const uint8_t prefix[4] = {6, 0, 0, 0};
    const std::vector<std::pair<const uint8_t*, uint32_t>> pieces = {
        {key.data(), 5}, {key.data() + 5, 11}, {prefix, 1}, {prefix + 1, 3}, {message.data(), 6}};
    std::atomic<int> done{0};
    for (auto [p, n] : pieces) {
        stream.send(1, &p, &n, [&](bool) { ++done; });
        for (int i = 0; i < 200 && done < int(&p - &pieces[0].first) / int(sizeof pieces[0]) + 1; ++i)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(dest.inner().wait_for(1, 10s));
    EXPECT_EQ(dest.inner().damaged(), 0u);
}

TEST(QuicTransport, ASecondStreamForTheKeyIsShutDown) {
    checking_quic_destination dest({5, 5});
    receive_type receiver(stream_key_from_id(47), &dest, local_senders());
    send_type first(to(receiver, 47));
    send_type::packetize_type pk;
    std::vector<uint8_t> bytes = e2e::make_message(0, 5);
    std::promise<bool> a;
    first(frame(pk, bytes), 0, [&](bool ok) { a.set_value(ok); });
    ASSERT_TRUE(a.get_future().get());
    auto c = to(receiver, 47);
    c.disconnect_timeout_ms = 1000;  // its own connection
    send_type second(c);
    std::promise<bool> b;
    second(frame(pk, bytes), 0, [&](bool ok) { b.set_value(ok); });
    auto fb = b.get_future();
    ASSERT_EQ(fb.wait_for(10s), std::future_status::ready);
    for (int i = 0; i < 500 && !second.failed(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(second.failed());
    EXPECT_EQ(dest.inner().count(), 1u);
    // The first keeps working.
    std::vector<uint8_t> next = e2e::make_message(1, 5);
    std::promise<bool> a2;
    first(frame(pk, next), 0, [&](bool ok) { a2.set_value(ok); });
    EXPECT_TRUE(a2.get_future().get());
}

// A destination that holds the receiving thread until released, so nothing
// is acknowledged.
class stalling_destination : public VYN_quic::handoff::buffer_destination {
public:
    bool start(size_t) override {
        std::unique_lock lock(m);
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        return false;
    }
    size_t write(const uint8_t*, size_t n) override { return n; }
    void end(bool) override {}
    void release() {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool released = false;
};

TEST(QuicTransport, TwentyInFlightThenOneWaitsThenAllFail) {
    stalling_destination dest;
    receive_type receiver(stream_key_from_id(48), &dest, local_senders());
    auto sender = std::make_unique<send_type>(to(receiver, 48));
    ASSERT_FALSE(sender->failed());
    send_type::packetize_type pk;
    std::vector<uint8_t> bytes = e2e::make_message(0, 100);
    std::atomic<int> completed{0};
    for (int i = 0; i < send_type::max_in_flight; ++i)
        ASSERT_TRUE((*sender)(frame(pk, bytes), 0, [&](bool) { ++completed; }));
    {
        std::unique_lock lock(dest.m);
        ASSERT_TRUE(dest.cv.wait_for(lock, 10s, [&] { return dest.started > 0; }));
    }
    auto t0 = std::chrono::steady_clock::now();
    bool ok21 = true;
    EXPECT_FALSE((*sender)(frame(pk, bytes), 0, [&](bool ok) { ok21 = ok; }));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(ok21);
    EXPECT_GE(waited, 15ms);
    EXPECT_LT(waited, 500ms);
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE((*sender)(frame(pk, bytes), 0, [](bool) {}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5ms);
    EXPECT_TRUE(sender->failed());
    dest.release();
    sender.reset();
    EXPECT_EQ(completed.load(), send_type::max_in_flight);
}

// The last reference to a sender goes in a completion on a QUIC thread, with
// twenty sends in flight: nothing waits there, and that thread's other
// connections keep moving.
TEST(QuicTransport, SenderReleasedInsideACompletion) {
    const auto sizes = e2e::message_sizes(200, 3, 200000);
    checking_quic_destination other_dest(sizes);
    checking_quic_destination dest(std::vector<size_t>(40, 50000));
    receive_type receiver(stream_key_from_id(49), &dest, local_senders());
    receive_type other(stream_key_from_id(50), &other_dest, local_senders());
    for (int round = 0; round < 3; ++round) {
        auto c = to(receiver, 49);
        c.key = stream_key_from_id(49);
        auto sender = std::make_shared<send_type>(c);
        if (round > 0) break;  // the receiver takes one stream per registration
        ASSERT_FALSE(sender->failed());
        send_type::packetize_type pk;
        auto bytes = std::make_shared<std::vector<uint8_t>>(e2e::make_message(0, 50000));
        std::atomic<int> runs{0};
        std::atomic<bool> on_quic_thread{false};
        for (int i = 0; i < send_type::max_in_flight; ++i) {
            std::shared_ptr<send_type> keep = sender;
            (*sender)(frame(pk, *bytes), 0, [keep, bytes, &runs, &on_quic_thread](bool) mutable {
                ++runs;
                on_quic_thread = on_quic_thread || qor_quic::details::event_loop::on_any_event_thread();
                keep.reset();
            });
        }
        sender.reset();
        // Meanwhile another stream moves.
        send_type moving(to(other, 50));
        std::atomic<int> failures{0};
        send_all(moving, other_dest, sizes, 8, failures);
        EXPECT_TRUE(other_dest.inner().wait_for(sizes.size(), 20s));
        for (int i = 0; i < 500 && runs < send_type::max_in_flight; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(runs.load(), send_type::max_in_flight);
        EXPECT_TRUE(on_quic_thread);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(runs.load(), send_type::max_in_flight);  // each ran once
    }
}

TEST(QuicServer, PortSearchSkipsHeldPortsAndNames) {
    auto server = details::shared_server();
    ASSERT_FALSE(server->failed);
    const uint16_t port = server->port();
    EXPECT_GE(port, details::first_port);
    // This process holds that port's name: a second search moves on.
    details::server_impl_type second(port);
    ASSERT_FALSE(second.failed);
    EXPECT_GT(second.port(), port);
    // A port held by a socket without the name is skipped, its name given back.
    const uint16_t next = second.port() + 1;
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(next);
    const int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        details::server_impl_type third(next);
        ASSERT_FALSE(third.failed);
        EXPECT_GT(third.port(), next);
        // Names are machine-wide: another process searching past the same
        // held port holds its name for a moment too, and gives it back.
        Processing::VYN::Plugins::Lib::strings::unique_name probe;
        bool given_back = false;
        for (int i = 0; i < 100 && !given_back; ++i) {
            given_back = probe.acquire("QOR_VYN_QUIC_SERVER_V5_" + std::to_string(next));
            if (!given_back) std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(given_back);
    }
    close(fd);
}

// Runs this test program again, fresh (no threads of ours inherited), with
// one test selected and the mode in the environment; optionally inside a
// namespace. Returns the exit status, or -1 when it did not end in time.
int run_self(const std::string& test, const std::string& mode, std::chrono::seconds limit,
             const vyn::test::net_namespace* ns = nullptr, const std::string& extra_env = "") {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return -1;
    exe[n] = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("VYN_QUIC_CHILD", mode.c_str(), 1);
        if (!extra_env.empty()) putenv(const_cast<char*>(extra_env.c_str()));
        const std::string filter = "--gtest_filter=" + test;
        if (ns) {
            execlp("ip", "ip", "netns", "exec", ns->name().c_str(), exe, filter.c_str(), (char*)nullptr);
        } else {
            execl(exe, exe, filter.c_str(), (char*)nullptr);
        }
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - t0 < limit)
        std::this_thread::sleep_for(10ms);
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* child_mode() { return std::getenv("VYN_QUIC_CHILD"); }

// The child of ProcessWithTrafficExitsCleanly: a listener, streams both ways
// and sends in flight; then "exit" calls exit with all of it alive and
// "return" lets main return after the objects went.
TEST(QuicChild, Traffic) {
    const char* mode = child_mode();
    if (!mode || (std::string(mode) != "exit" && std::string(mode) != "return")) GTEST_SKIP() << "run by another test";
    static checking_quic_destination dest(std::vector<size_t>(100, 100000)), back(std::vector<size_t>(100, 100000));
    receive_type a(stream_key_from_id(60), &dest, local_senders());
    receive_type b(stream_key_from_id(61), &back, local_senders());
    send_type s1(to(a, 60)), s2(to(b, 61));
    ASSERT_FALSE(s1.failed() || s2.failed());
    send_type::packetize_type pk;
    // Like the sender's messages, the bytes belong to their sends until they complete.
    auto bytes = std::make_shared<std::vector<uint8_t>>(e2e::make_message(0, 100000));
    for (int i = 0; i < 15; ++i) {
        s1(frame(pk, *bytes), 0, [bytes](bool) {});
        s2(frame(pk, *bytes), 0, [bytes](bool) {});
    }
    if (std::string(mode) == "exit") std::exit(0);
}

// F-14: the process ends with status 0 within 5 s either way.
TEST(QuicTransport, ProcessWithTrafficExitsCleanly) {
    for (const char* mode : {"return", "exit"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(run_self("QuicChild.Traffic", mode, 5s), 0);
    }
}

// The child of ASecondProcessTakesTheNextPort: writes its server's port.
TEST(QuicChild, ServerPort) {
    const char* mode = child_mode();
    if (!mode || std::string(mode) != "port") GTEST_SKIP() << "run by another test";
    auto server = details::shared_server();
    ASSERT_FALSE(server->failed);
    FILE* f = std::fopen(std::getenv("VYN_QUIC_PORT_FILE"), "w");
    ASSERT_TRUE(f);
    std::fprintf(f, "%u\n", server->port());
    std::fclose(f);
}

// A process's server takes the first free port from 5960 on; a second
// process, while the first holds its port, takes another (the next free
// one: other test programs may hold ports too, and let go of them).
TEST(QuicServer, ASecondProcessTakesTheNextPort) {
    const uint16_t ours = details::shared_server()->port();
    ASSERT_GE(ours, details::first_port);
    const std::string file = "/tmp/vyn-quic-child-port-" + std::to_string(getpid());
    ASSERT_EQ(run_self("QuicChild.ServerPort", "port", 20s, nullptr, "VYN_QUIC_PORT_FILE=" + file), 0);
    unsigned theirs = 0;
    FILE* f = std::fopen(file.c_str(), "r");
    ASSERT_TRUE(f);
    EXPECT_EQ(std::fscanf(f, "%u", &theirs), 1);
    std::fclose(f);
    std::remove(file.c_str());
    EXPECT_NE(theirs, ours);
    EXPECT_GE(theirs, details::first_port);
}

// The two sides of BetweenNamespacesWithLoss, each a fresh process in its
// namespace; the receiver writes its port to the file named in VYN_QUIC_PORT_FILE.
TEST(QuicChild, NamespaceReceiver) {
    const char* mode = child_mode();
    if (!mode || std::string(mode) != "ns-receive") GTEST_SKIP() << "run by another test";
    const auto sizes = e2e::message_sizes(1200, 11, 1 << 20);
    checking_quic_destination dest(sizes);
    receive_type receiver(stream_key_from_id(70), &dest, {host("10.78.1.1")});
    ASSERT_FALSE(receiver.failed());
    FILE* f = std::fopen(std::getenv("VYN_QUIC_PORT_FILE"), "w");
    ASSERT_TRUE(f);
    std::fprintf(f, "%u\n", receiver.port());
    std::fclose(f);
    ASSERT_TRUE(dest.inner().wait_for(sizes.size(), 90s));
    EXPECT_EQ(dest.inner().damaged(), 0u);
}

TEST(QuicChild, NamespaceSender) {
    const char* mode = child_mode();
    if (!mode || std::string(mode) != "ns-send") GTEST_SKIP() << "run by another test";
    const auto sizes = e2e::message_sizes(1200, 11, 1 << 20);
    send_type::config_unicast_type c;
    c.peer = asio::ip::make_address("10.78.1.2");
    c.port = uint16_t(std::atoi(std::getenv("VYN_QUIC_PORT")));
    c.key = stream_key_from_id(70);
    c.disconnect_timeout_ms = 5000;
    send_type sender(c);
    ASSERT_FALSE(sender.failed());
    send_type::packetize_type pk;
    std::mutex m;
    std::condition_variable cv;
    int outstanding = 0, failures = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return outstanding < 16; }));
            ++outstanding;
        }
        auto bytes = std::make_shared<std::vector<uint8_t>>(e2e::make_message(uint32_t(i), sizes[i]));
        sender(frame(pk, *bytes, 1 + i % 3), 0, [bytes, &m, &cv, &outstanding, &failures](bool ok) {
            std::lock_guard lock(m);
            failures += !ok;
            --outstanding;
            cv.notify_all();
        });
    }
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 60s, [&] { return outstanding == 0; }));
    EXPECT_EQ(failures, 0);
}

// Thousands of messages, 1 byte to 1 MB, between two hosts joined by a veth
// pair with 1% of the packets dropped each way.
TEST(QuicTransport, BetweenNamespacesWithLoss) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    vyn::test::net_namespace tx("qs"), rx("qr");
    ASSERT_TRUE(tx.ok() && rx.ok());
    vyn::test::veth_pair link({&tx, "10.78.1.1/24", ""}, {&rx, "10.78.1.2/24", ""});
    ASSERT_TRUE(link.ok());
    ASSERT_TRUE(e2e::wait_links_up(tx, {link.name_a()}) && e2e::wait_links_up(rx, {link.name_b()}));
    ASSERT_TRUE(rx.add_random_loss("input", 1, "meta l4proto udp"));
    ASSERT_TRUE(tx.add_random_loss("input", 1, "meta l4proto udp"));
    const std::string port_file = "/tmp/vyn-quic-port-" + std::to_string(getpid());
    std::remove(port_file.c_str());
    const std::string file_env = "VYN_QUIC_PORT_FILE=" + port_file;
    int receiver_status = -2;
    std::thread receiver_side([&] { receiver_status = run_self("QuicChild.NamespaceReceiver", "ns-receive", 120s, &rx, file_env); });
    unsigned port = 0;
    for (int i = 0; i < 1000 && port == 0; ++i) {
        if (FILE* f = std::fopen(port_file.c_str(), "r")) {
            if (std::fscanf(f, "%u", &port) != 1) port = 0;
            std::fclose(f);
        }
        if (port == 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(port, 0u);
    const std::string port_env = "VYN_QUIC_PORT=" + std::to_string(port);
    EXPECT_EQ(run_self("QuicChild.NamespaceSender", "ns-send", 120s, &tx, port_env), 0);
    receiver_side.join();
    EXPECT_EQ(receiver_status, 0);
    std::remove(port_file.c_str());
}

// A long path: 1080p60-sized messages, one each frame time, sent as the
// sender's connection sends them (it never waits for completions), across a
// delay line. Every send must be taken, and every message acknowledged soon
// after the last one went.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t long_path_messages = 60;
#else
constexpr size_t long_path_messages = 180;
#endif
constexpr size_t long_path_size = 100000;

TEST(QuicChild, LongPathReceiver) {
    const char* mode = child_mode();
    if (!mode || std::string(mode) != "long-receive") GTEST_SKIP() << "run by another test";
    const std::vector<size_t> sizes(long_path_messages, long_path_size);
    checking_quic_destination dest(sizes);
    receive_type receiver(stream_key_from_id(71), &dest, {host("10.200.120.1")});
    ASSERT_FALSE(receiver.failed());
    FILE* f = std::fopen(std::getenv("VYN_QUIC_PORT_FILE"), "w");
    ASSERT_TRUE(f);
    std::fprintf(f, "%u\n", receiver.port());
    std::fclose(f);
    ASSERT_TRUE(dest.inner().wait_for(sizes.size(), 60s)) << dest.inner().count() << " came";
    EXPECT_EQ(dest.inner().damaged(), 0u);
}

TEST(QuicChild, LongPathSender) {
    const char* mode = child_mode();
    if (!mode || std::string(mode) != "long-send") GTEST_SKIP() << "run by another test";
    send_type::config_unicast_type c;
    c.peer = asio::ip::make_address("10.200.120.2");
    c.port = uint16_t(std::atoi(std::getenv("VYN_QUIC_PORT")));
    c.key = stream_key_from_id(71);
    c.disconnect_timeout_ms = 2000;  // as the sender's connection asks
    std::mutex m;
    std::condition_variable cv;
    size_t completed = 0, failures = 0;
    send_type sender(c);
    ASSERT_FALSE(sender.failed());
    send_type::packetize_type pk;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < long_path_messages; ++i) {
        std::this_thread::sleep_until(start + i * 1000000us / 60);
        auto bytes = std::make_shared<std::vector<uint8_t>>(e2e::make_message(uint32_t(i), long_path_size));
        ASSERT_TRUE(sender(frame(pk, *bytes, 3), 0, [bytes, &m, &cv, &completed, &failures](bool ok) {
            std::lock_guard lock(m);
            ++completed;
            failures += !ok;
            cv.notify_all();
        })) << "send " << i << " refused";
    }
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 4s, [&] { return completed == long_path_messages; }))
        << completed << " of " << long_path_messages << " acknowledged";
    EXPECT_EQ(failures, 0u);
}

struct long_path_case {
    int round_trip_ms;
    double loss_percent;
};

class QuicLongPath : public ::testing::TestWithParam<long_path_case> {};

TEST_P(QuicLongPath, EverySendTakenAndAcknowledged) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    vyn::test::net_namespace tx("qls"), rx("qlr");
    ASSERT_TRUE(tx.ok() && rx.ok());
    vyn::test::delay_line line({&tx, "10.200.120.1/24", ""}, {&rx, "10.200.120.2/24", ""},
                               {.one_way_ms = GetParam().round_trip_ms / 2, .loss_percent = GetParam().loss_percent});
    ASSERT_TRUE(line.ok());
    const std::string port_file = "/tmp/vyn-quic-long-port-" + std::to_string(getpid());
    std::remove(port_file.c_str());
    int receiver_status = -2;
    std::thread receiver_side([&] {
        receiver_status = run_self("QuicChild.LongPathReceiver", "long-receive", 90s, &rx, "VYN_QUIC_PORT_FILE=" + port_file);
    });
    unsigned port = 0;
    // A sanitized child on a loaded machine may take a while to start.
    for (int i = 0; i < 3000 && port == 0; ++i) {
        if (FILE* f = std::fopen(port_file.c_str(), "r")) {
            if (std::fscanf(f, "%u", &port) != 1) port = 0;
            std::fclose(f);
        }
        if (port == 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(port, 0u);
    if (port != 0)
        EXPECT_EQ(run_self("QuicChild.LongPathSender", "long-send", 60s, &tx, "VYN_QUIC_PORT=" + std::to_string(port)), 0);
    receiver_side.join();
    EXPECT_EQ(receiver_status, 0);
    std::remove(port_file.c_str());
}

INSTANTIATE_TEST_SUITE_P(At200ms, QuicLongPath, ::testing::Values(long_path_case{200, 0.0}, long_path_case{200, 1.0}),
                         [](const auto& info) {
                             return info.param.loss_percent > 0 ? std::string("WithLoss") : std::string("Clean");
                         });
