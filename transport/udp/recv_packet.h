#pragma once
// One received datagram in a pooled buffer. The lead byte puts the payload,
// after the 7-byte header, on an 8-byte boundary for the XOR of recovery.
#include <cstdint>

#include "transport/udp/datagram.h"

namespace VYN_multicast::receive_details {

struct alignas(16) recv_packet_t {
    uint8_t lead;
    uint8_t datagram[wire::max_datagram];
    uint32_t payload_length;  // received bytes minus the header
    uint8_t source[28];       // sender's socket address
    // Set only by the receiver itself for its end marker, never from the
    // wire, so that no datagram can stop the decode thread.
    bool end_marker;

    header_t header() const { return header_t::load(datagram); }
    uint8_t kind() const { return datagram[2]; }
    uint16_t sequence() const { return uint16_t(datagram[0] | (datagram[1] << 8)); }
    uint8_t* payload() { return datagram + wire::header_size; }
    const uint8_t* payload() const { return datagram + wire::header_size; }
};

// The process-wide pool of receive buffers (16-aligned, never null; a null
// buffer given back is ignored).
struct packet_buffer_pool {
    static recv_packet_t* allocate();
    static void release(recv_packet_t* packet);
};
inline recv_packet_t* allocate_packet() { return packet_buffer_pool::allocate(); }
inline void release_packet(recv_packet_t* packet) { packet_buffer_pool::release(packet); }

}  // namespace VYN_multicast::receive_details
