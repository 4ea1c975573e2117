/*
 * Turns the blocks of one send into messages made of linked groups, each holding 15 data packets
 * and a parity packet. The call operator gathers a message's blocks, decides whether an earlier
 * message can serve as its base, and has make_groups lay packets over the blocks with one cursor
 * that runs on from group to group. Pieces point into the source's memory, so that memory has to
 * stay valid for as long as the messages are used.
 */
#include "transport/udp/packetize.h"

#include <algorithm>
#include <cstring>

#include "core/memory/allocator.h"
#include "transport/scramble/packet_scrambler.h"

namespace VYN_multicast::send_details {

namespace {

using vyn::transport::pools::udp_groups;
using vyn::transport::pools::udp_messages;

void free_groups(group_t* g) {
    while (g) {
        // Both next and bounce live in the record, so they are read before release hands it back
        // to the pool.
        group_t* next = g->next;
        delete[] g->bounce;
        udp_groups().release(g);
        g = next;
    }
}

// A read position in a block list.
struct cursor {
    const packetize::block_list* blocks;
    size_t index = 0;
    uint64_t offset = 0;
};

}  // namespace

send_message_t::~send_message_t() { free_groups(first); }

packetize::packetize() : group_user_(udp_groups()), message_user_(udp_messages()) {}

packetize::~packetize() { messages_.clear(); }

// Walks both lists in steps that end at whichever block boundary comes first, and compares
// addresses, not bytes. With a = {X, 100} and b = {Z, 30}, {X + 30, 70}, the first step of 30
// differs, the second of 70 matches, and the result is 30.
uint64_t differing_length(const packetize::block_list& a, const packetize::block_list& b) {
    uint64_t differing = 0, pos = 0;
    size_t i = 0, j = 0;
    uint64_t oa = 0, ob = 0;
    while (i < a.size() && j < b.size()) {
        const uint64_t ra = a[i].second - oa, rb = b[j].second - ob;
        const uint64_t n = std::min(ra, rb);
        if (a[i].first + oa != b[j].first + ob) differing = pos + n;
        pos += n;
        oa += n;
        ob += n;
        if (oa == a[i].second) ++i, oa = 0;
        if (ob == b[j].second) ++j, ob = 0;
    }
    return differing;
}

const packetize::message_list& packetize::operator()(const block_source_t& source) {
    messages_.clear();
    std::shared_ptr<const send_message_t> base;
    for (size_t m = 0;; ++m) {
        blocks_.clear();
        uint64_t total = 0;
        for (size_t b = 0;; ++b) {
            auto blk = source(m, b);
            // A null or empty block ends the message; if it is the message's first block, the
            // total stays 0 and the send ends too.
            if (!blk.first || blk.second == 0) break;
            blocks_.push_back(blk);
            total += blk.second;
        }
        if (total == 0) break;
        // Just the latest base is kept: totals of 100, 200, 100 make three bases, while 100, 100,
        // 200 make two, the second message being cut against the first.
        if (!base || base->total != total) {
            base = make_groups(blocks_, nullptr, total);
            base_blocks_.swap(blocks_);
            messages_.push_back(base);
        } else {
            messages_.push_back(make_groups(blocks_, base, differing_length(blocks_, base_blocks_)));
        }
    }
    base_blocks_.clear();
    return messages_;
}

// With a base, the total is taken from it and not from the blocks, so the blocks must hold at
// least that many bytes or the cursor runs off the list. The base must have been made without a
// base itself, so that its own parity arrays are filled in completely.
std::shared_ptr<const send_message_t> packetize::make_groups(const block_list& blocks,
                                                             std::shared_ptr<const send_message_t> base,
                                                             uint64_t differing) {
    Processing::VYN::Plugins::Lib::memory::allocator<send_message_t> alloc(udp_messages());
    auto msg = std::allocate_shared<send_message_t>(alloc);
    uint64_t total = 0;
    if (base) {
        total = base->total;
        // Parity pieces may point into the base's groups; this reference keeps them allocated.
        msg->base = base;
    } else {
        for (auto& b : blocks) total += b.second;
    }
    msg->total = total;
    msg->wire_payload = total;
    msg->group_count = wire::group_count(total);

    cursor cur{&blocks};
    const group_t* base_group = base ? base->first : nullptr;
    uint64_t differing_left = base ? differing : total;
    group_t** link = &msg->first;

    for (uint64_t g = 0; g < msg->group_count; ++g) {
        group_t* grp = static_cast<group_t*>(udp_groups().acquire(vyn::transport::record_need(sizeof(group_t), 8), 8));
        // No constructor runs on the pool's record, and the message's destructor follows next and
        // frees bounce, so both are set before the group is linked in.
        grp->next = nullptr;
        grp->bounce = nullptr;
        *link = grp;
        link = &grp->next;

        const uint64_t sg = wire::group_bytes(total, g);
        const uint64_t pg = wire::packet_size(sg);
        grp->data_size = sg;
        // d is how much of this group differs from the base, u how much of its parity must be
        // computed. With a total of 30000 and 15300 differing, both groups have 15000 bytes and
        // packets of 1000: the first gets d = 15000 and u = 1000, the second d = 300 and u = 300.
        // Without a base, d is the whole group.
        const uint64_t d = std::min(sg, differing_left);
        differing_left -= d;
        const uint64_t u = std::min(d, pg);
        std::memset(grp->parity, 0, u);

        for (uint64_t i = 0; i < wire::data_packets; ++i) {
            packet_t& pkt = grp->packets[i];
            const uint64_t len = wire::packet_length(sg, pg, i);
            // A small group leaves its tail packets empty: 16 bytes give packets of 2, so packets
            // 8 to 14 have length 0 and no pieces.
            pkt.payload_length = len;
            pkt.piece_count = 0;
            // Lay pieces over the blocks; a packet that would need more pieces
            // than the descriptor holds is copied into the group's bounce area.
            const cursor start = cur;
            uint64_t left = len;
            while (left > 0 && pkt.piece_count < packet_t::max_pieces) {
                const auto& blk = blocks[cur.index];
                const uint64_t n = std::min(left, blk.second - cur.offset);
                pkt.pieces[pkt.piece_count++] = {blk.first + cur.offset, n};
                left -= n;
                cur.offset += n;
                if (cur.offset == blk.second) ++cur.index, cur.offset = 0;
            }
            if (left > 0) {
                if (!grp->bounce) grp->bounce = new uint8_t[wire::max_group_bytes];
                // Each packet has its own slot of the maximum payload size, so bounced packets of
                // one group don't overlap. The cursor is then set back, because the attempt with
                // pieces has already moved it.
                uint8_t* dst = grp->bounce + i * wire::max_packet_payload;
                cur = start;
                for (uint64_t copied = 0; copied < len;) {
                    const auto& blk = blocks[cur.index];
                    const uint64_t n = std::min(len - copied, blk.second - cur.offset);
                    std::memcpy(dst + copied, blk.first + cur.offset, n);
                    copied += n;
                    cur.offset += n;
                    if (cur.offset == blk.second) ++cur.index, cur.offset = 0;
                }
                pkt.pieces[0] = {dst, len};
                pkt.piece_count = 1;
            }
            // The differing head of every packet enters this group's own parity.
            uint64_t pos = 0;
            for (uint32_t k = 0; k < pkt.piece_count && pos < u; ++k) {
                const uint64_t n = std::min(pkt.pieces[k].length, u - pos);
                vyn::transport::packet_scrambler::xor_bytes(grp->parity + pos, pkt.pieces[k].data, n);
                pos += n;
            }
        }

        packet_t& par = grp->packets[15];
        par.payload_length = pg;
        if (u == 0) {
            par.piece_count = 1;
            par.pieces[0] = {base_group->parity, pg};
        } else if (d < pg) {
            // Fewer than pg differing bytes all lie in packet 0, so parity from u on equals the
            // base's: with u = 300 and pg = 1000, 300 own bytes are followed by 700 of the base.
            // Once d reaches pg, any parity position may differ.
            par.piece_count = 2;
            par.pieces[0] = {grp->parity, u};
            par.pieces[1] = {base_group->parity + u, pg - u};
        } else {
            par.piece_count = 1;
            par.pieces[0] = {grp->parity, pg};
        }
        // Parity counts towards wire_payload but headers don't: 30000 bytes in two groups give
        // 30000 + 2 * 1000 = 32000.
        msg->wire_payload += pg;
        if (base_group) base_group = base_group->next;
    }
    return msg;
}

}  // namespace VYN_multicast::send_details
