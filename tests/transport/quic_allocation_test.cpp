// After warm-up the QUIC transport allocates nothing per message in our own
// code, on either end; what the QUIC library allocates goes through an
// allocator of ours and is reported apart.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/quic/registration.h"
#include "tests/support/counting_allocator.h"
#include "transport/quic/receive.h"
#include "transport/quic/send.h"

VYN_COUNTING_OPERATOR_NEW()

using namespace VYN_quic;

namespace {

// Keeps nothing: counts whole messages.
class counting_destination : public handoff::buffer_destination {
public:
    bool start(size_t) override { return true; }
    size_t write(const uint8_t*, size_t n) override { return n; }
    void end(bool ok) override {
        std::lock_guard lock(m);
        count += ok;
        cv.notify_all();
    }
    bool wait_for(size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    size_t count = 0;
};

}  // namespace

TEST(QuicAllocation, NothingPerMessageAfterWarmUp) {
    ASSERT_TRUE(vyn::test::counting_installed());
    counting_destination dest;
    qor_quic::quic_addr loopback{};
    loopback.v4.sin_family = AF_INET;
    loopback.v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    receive_type receiver(stream_key_from_id(90), &dest, {loopback});
    send_type::config_unicast_type c;
    c.peer = asio::ip::address_v4::loopback();
    c.port = uint16_t(receiver.port());
    c.key = stream_key_from_id(90);
    send_type sender(c);
    ASSERT_FALSE(sender.failed());
    std::vector<uint8_t> header(12, 1), payload(200000, 2);
    send_type::packetize_type pk;
    auto source = [&](size_t m, size_t b) {
        if (m != 0) return VYN_multicast::handoff::block{nullptr, 0};
        if (b == 0) return VYN_multicast::handoff::block{header.data(), header.size()};
        if (b == 1) return VYN_multicast::handoff::block{payload.data(), payload.size()};
        return VYN_multicast::handoff::block{nullptr, 0};
    };
    const VYN_multicast::handoff::block_source blocks = source;
    const VYN_multicast::handoff::completion done = [](bool) {};
    auto run = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i) {
            if (i >= 4) {
                ASSERT_TRUE(dest.wait_for(i - 3));
            }
            pk(blocks);
            ASSERT_TRUE(sender(pk.messages()[0], 0, done));
        }
        ASSERT_TRUE(dest.wait_for(from + n));
    };
    run(0, 300);  // warm-up: pools, queues and windows reach their size
    const uint64_t library_before = qor_quic::details::ngtcp2_allocations().calls.load();
    long ours;
    {
        vyn::test::counting_scope scope;
        run(300, 500);
        ours = scope.allocations();
    }
    const uint64_t library = qor_quic::details::ngtcp2_allocations().calls.load() - library_before;
    std::printf("500 messages of 200 KB: %ld allocations of ours, %llu of the QUIC library\n", ours,
                (unsigned long long)library);
    // A few for queue chunks the deques reach now and then; none per message.
    EXPECT_LT(ours, 50);
}
