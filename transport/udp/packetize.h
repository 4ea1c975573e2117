#pragma once
// Cuts stream messages into groups of 15 data packets and one XOR parity
// packet without copying them: data packets are lists of pieces pointing into
// the message's own memory. Messages of one send that share memory with the
// first message of their size reuse its parity for the shared part.
#include <cstdint>
#include <memory>
#include <vector>

#include "transport/common/handoff.h"
#include "transport/common/transport_pools.h"
#include "transport/udp/datagram.h"

namespace VYN_multicast::send_details {

struct piece {
    const uint8_t* data;
    uint64_t length;
};

struct packet_t {
    static constexpr uint32_t max_pieces = 8;
    uint32_t piece_count;
    piece pieces[max_pieces];
    uint64_t payload_length;
};

struct group_t {
    packet_t packets[16];  // 15 data packets, then the parity packet
    uint64_t data_size;
    uint8_t parity[wire::max_packet_payload];
    group_t* next;
    // Copies of packets whose bytes are spread over more blocks than a packet
    // descriptor can point to; made only when needed.
    uint8_t* bounce;
};

struct send_message_t {
    uint64_t total = 0;
    uint64_t wire_payload = 0;
    uint64_t group_count = 0;
    group_t* first = nullptr;
    std::shared_ptr<const send_message_t> base;

    send_message_t() = default;
    send_message_t(const send_message_t&) = delete;
    send_message_t& operator=(const send_message_t&) = delete;
    ~send_message_t();
};

class packetize {
public:
    using block_source_t = VYN_multicast::handoff::block_source;
    using send_message_t = send_details::send_message_t;
    using group_t = send_details::group_t;
    using packet_t = send_details::packet_t;
    using message_list = std::vector<std::shared_ptr<const send_message_t>>;

    packetize();
    ~packetize();
    packetize(const packetize&) = delete;
    packetize& operator=(const packetize&) = delete;

    // Packetizes every message of one send, in order. The list lives until
    // the next call.
    const message_list& operator()(const block_source_t& source);

    using block_list = std::vector<VYN_multicast::handoff::block>;
    // Cuts one message; with a base of the same total, against that base.
    std::shared_ptr<const send_message_t> make_groups(const block_list& blocks,
                                                      std::shared_ptr<const send_message_t> base,
                                                      uint64_t differing);

private:
    vyn::transport::pool_user group_user_;
    vyn::transport::pool_user message_user_;
    block_list blocks_, base_blocks_;
    message_list messages_;
};

// Offset just past the last stretch at which two block lists of the same
// total point at different memory; 0 when they share all of it.
uint64_t differing_length(const packetize::block_list& a, const packetize::block_list& b);

}  // namespace VYN_multicast::send_details
