#pragma once
// Cuts stream messages into multi-TCP packets of at most 16384 bytes. Packets
// are gather lists into the message's own blocks; nothing is copied. The
// sender fills in size, sequence and flags just before it writes a packet.
#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "transport/common/handoff.h"
#include "transport/common/transport_pools.h"
#include "transport/mtcp/framing.h"

namespace VYN_tcp::send_details {

struct send_message_t {
    static constexpr int max_entries = 16;  // entry 0 is the header
    send_message_t* next;
    uint8_t header[framing::header_size];
    iovec entries[max_entries];
    int32_t entry_count;
    uint64_t total;          // bytes of this packet, header included
    uint32_t packet_count;   // set in the first packet only
};

class packetize {
public:
    using block_source_t = VYN_multicast::handoff::block_source;
    using message = std::shared_ptr<send_message_t>;

    packetize();
    ~packetize();
    packetize(const packetize&) = delete;
    packetize& operator=(const packetize&) = delete;

    // Frames every message of the source; the list lives until the next call.
    // An empty source function throws std::bad_function_call.
    const std::vector<message>& operator()(const block_source_t& source);

private:
    vyn::transport::pool_user user_;
    std::vector<message> messages_;
};

// Fills a packet's header as it goes on the wire.
inline void fill_header(send_message_t& packet, bool first, uint16_t sequence) {
    tcp_details::instance::message_header_t h;
    h.size = uint16_t(packet.total);
    h.sequence = sequence;
    h.flags = uint8_t((first ? framing::flag_first : 0) | (packet.next ? 0 : framing::flag_last));
    h.store(packet.header);
}

}  // namespace VYN_tcp::send_details
