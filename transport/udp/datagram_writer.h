#pragma once
// Turns a packetized message into its datagrams, in wire order, as scatter
// lists: data packets 0 to 14 of every group, then (with parity on) the
// group's parity datagram. The sequence counter advances by 16 per group.
#include <sys/uio.h>

#include <cstdint>

#include "transport/udp/packetize.h"

namespace VYN_multicast::send_details {

// Sink: (group index, iovec list, count). At most 12 entries per datagram.
template <class Sink>
void write_datagrams(const send_message_t& msg, uint32_t stream_id, uint16_t& sequence, bool parity, Sink&& sink) {
    uint8_t headers[16][wire::header_size];
    uint8_t accumulator[wire::header_size];
    uint8_t size_field[4];
    iovec iov[packet_t::max_pieces + 4];
    uint64_t g = 0;
    for (const group_t* grp = msg.first; grp; grp = grp->next, ++g) {
        const bool first = grp == msg.first, last = grp->next == nullptr;
        uint8_t parity_flags = 0;
        for (int i = 0; i < 15; ++i) {
            uint8_t flags = 0;
            if (i == 0 && first) flags |= wire::flag_first_group;
            if (i == 14 && last) flags |= wire::flag_last_group;
            parity_flags |= flags;
            header_t{sequence++, flags, stream_id}.store(headers[i]);
            if (parity) {
                if (i == 0) std::memcpy(accumulator, headers[0], wire::header_size);
                else for (size_t k = 0; k < wire::header_size; ++k) accumulator[k] ^= headers[i][k];
            }
            const packet_t& pkt = grp->packets[i];
            iov[0] = {headers[i], wire::header_size};
            for (uint32_t k = 0; k < pkt.piece_count; ++k)
                iov[1 + k] = {const_cast<uint8_t*>(pkt.pieces[k].data), size_t(pkt.pieces[k].length)};
            sink(g, iov, size_t(1 + pkt.piece_count));
        }
        if (parity) {
            const packet_t& par = grp->packets[15];
            header_t{sequence, parity_flags, stream_id}.store(headers[15]);
            wire::store_u32(size_field, uint32_t(grp->data_size));
            size_t n = 0;
            iov[n++] = {headers[15], wire::header_size};
            iov[n++] = {accumulator, wire::header_size};
            for (uint32_t k = 0; k < par.piece_count; ++k)
                iov[n++] = {const_cast<uint8_t*>(par.pieces[k].data), size_t(par.pieces[k].length)};
            iov[n++] = {size_field, 4};
            sink(g, iov, n);
        }
        ++sequence;
    }
}

}  // namespace VYN_multicast::send_details
