/*
 * Hands out receive packets from a shared pool and takes them back, resetting the fields that a
 * reader may look at before a datagram is stored.
 */
#include "transport/udp/recv_packet.h"

#include <cstring>

#include "transport/common/transport_pools.h"

namespace VYN_multicast::receive_details {

recv_packet_t* packet_buffer_pool::allocate() {
    auto& pool = vyn::transport::pools::udp_receive_buffers();
    void* p = pool.acquire(vyn::transport::record_need(sizeof(recv_packet_t), 16), 16);
    auto* pkt = static_cast<recv_packet_t*>(p);
    // A reused buffer still holds old values; the datagram bytes are left uncleared.
    pkt->payload_length = 0;
    pkt->end_marker = false;
    std::memset(pkt->source, 0, sizeof pkt->source);
    pkt->source[0] = 2;  // AF_INET until a datagram fills it
    return pkt;
}

void packet_buffer_pool::release(recv_packet_t* packet) {
    if (packet) vyn::transport::pools::udp_receive_buffers().release(packet);
}

}  // namespace VYN_multicast::receive_details
