/*
 * Checks the pool of receive packet buffers: one test takes a buffer, checks its alignment and
 * expects it back after a release, the other runs two live receivers and expects nothing queued
 * once both are destroyed.
 */
#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>

#include "transport/common/transport_pools.h"
#include "transport/udp/receive.h"

using namespace VYN_multicast;

namespace {
// Turns down every message at start and keeps no state, so two receivers can share one.
struct sink : handoff::buffer_destination {
    bool start(size_t) override { return false; }
    size_t write(const uint8_t*, size_t n) override { return n; }
    void end() override {}
};
}  // namespace

TEST(PacketBufferPool, BuffersAreAlignedForTheParityXor) {
    receive::recv_packet_t* p = receive::packet_buffer_pool::allocate();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p->payload()) % 8, 0u);
    EXPECT_FALSE(p->end_marker);
    receive::packet_buffer_pool::release(p);
    // Given back and taken again: the same block.
    EXPECT_EQ(receive::packet_buffer_pool::allocate(), p);
    receive::packet_buffer_pool::release(p);
    receive::packet_buffer_pool::release(nullptr);
}

TEST(PacketBufferPool, LastReceiverToGoLeavesThePoolEmpty) {
    auto& pool = vyn::transport::pools::udp_receive_buffers();
    sink dest;
    {
        config_t c;
        c.address = asio::ip::address_v4::any();
        c.stream_id = 77;
        receive first(c, &dest), second(c, &dest);
        ASSERT_FALSE(first.failed());
        // Traffic makes the receivers cycle buffers through the pool.
        asio::io_context io;
        asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
        // Byte 3 holds 77, the same value as stream_id above; byte 0 runs from 0 to 199 in the
        // loop, so no two datagrams are alike.
        uint8_t d[20] = {0, 0, 0, 77, 0, 0, 0};
        for (int i = 0; i < 200; ++i) {
            d[0] = uint8_t(i);
            s.send_to(asio::buffer(d), asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), first.local_port()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Read after the block's end, because the receivers' destructors must have run first.
    EXPECT_EQ(pool.queued(), 0u);
}
