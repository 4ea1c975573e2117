#pragma once
// Turns a packetized message into its datagrams, in wire order, as scatter
// lists: data packets 0 to 14 of every group, then (with parity on) the
// group's parity datagram. The sequence counter advances by 16 per group.
#include <sys/uio.h>

#include <cstdint>
#include <cstring>

#include "transport/udp/packetize.h"

namespace VYN_multicast::send_details {

// The datagrams of one group, each with its own scatter list and header
// bytes, so that a whole group (or several) can go out in one batched send.
struct group_datagrams {
    static constexpr size_t max_iov = packet_t::max_pieces + 4;
    uint8_t headers[16][wire::header_size];
    uint8_t accumulator[wire::header_size];
    uint8_t size_field[4];
    iovec iov[16][max_iov];
    size_t iov_count[16];
    size_t count = 0;  // 15, or 16 with the parity datagram
};

// Fills `out` with the datagrams of `grp` and advances `sequence` by 16.
inline void build_group(const group_t& grp, bool first, bool last, uint32_t stream_id, uint16_t& sequence,
                        bool parity, group_datagrams& out) {
    uint8_t parity_flags = 0;
    for (int i = 0; i < 15; ++i) {
        uint8_t flags = 0;
        if (i == 0 && first) flags |= wire::flag_first_group;
        if (i == 14 && last) flags |= wire::flag_last_group;
        parity_flags |= flags;
        header_t{sequence++, flags, stream_id}.store(out.headers[i]);
        if (parity) {
            if (i == 0) std::memcpy(out.accumulator, out.headers[0], wire::header_size);
            else for (size_t k = 0; k < wire::header_size; ++k) out.accumulator[k] ^= out.headers[i][k];
        }
        const packet_t& pkt = grp.packets[i];
        iovec* iov = out.iov[i];
        iov[0] = {out.headers[i], wire::header_size};
        for (uint32_t k = 0; k < pkt.piece_count; ++k)
            iov[1 + k] = {const_cast<uint8_t*>(pkt.pieces[k].data), size_t(pkt.pieces[k].length)};
        out.iov_count[i] = size_t(1 + pkt.piece_count);
    }
    out.count = 15;
    if (parity) {
        const packet_t& par = grp.packets[15];
        header_t{sequence, parity_flags, stream_id}.store(out.headers[15]);
        wire::store_u32(out.size_field, uint32_t(grp.data_size));
        iovec* iov = out.iov[15];
        size_t n = 0;
        iov[n++] = {out.headers[15], wire::header_size};
        iov[n++] = {out.accumulator, wire::header_size};
        for (uint32_t k = 0; k < par.piece_count; ++k)
            iov[n++] = {const_cast<uint8_t*>(par.pieces[k].data), size_t(par.pieces[k].length)};
        iov[n++] = {out.size_field, 4};
        out.iov_count[15] = n;
        out.count = 16;
    }
    ++sequence;
}

// Sink: (group index, iovec list, count), once per datagram. At most 12
// entries per datagram.
template <class Sink>
void write_datagrams(const send_message_t& msg, uint32_t stream_id, uint16_t& sequence, bool parity, Sink&& sink) {
    group_datagrams d;
    uint64_t g = 0;
    for (const group_t* grp = msg.first; grp; grp = grp->next, ++g) {
        build_group(*grp, grp == msg.first, grp->next == nullptr, stream_id, sequence, parity, d);
        for (size_t i = 0; i < d.count; ++i) sink(g, d.iov[i], d.iov_count[i]);
    }
}

}  // namespace VYN_multicast::send_details
