/*
 * Turns each message of a block source into a linked chain of packets whose entries point into the
 * source's blocks, so those blocks must outlive the sending. Packet records come from one pool and
 * the shared pointers' bookkeeping from another. The chain's first packet stands for the whole
 * message and counts its packets.
 */
#include "transport/mtcp/packetize.h"

#include <algorithm>

#include "core/memory/allocator.h"

namespace VYN_tcp::send_details {

namespace {

using vyn::transport::pools::mtcp_messages;
using vyn::transport::pools::mtcp_packets;

send_message_t* new_packet() {
    auto* p = static_cast<send_message_t*>(
        mtcp_packets().acquire(vyn::transport::record_need(sizeof(send_message_t), 8), 8));
    // The pool hands out raw memory and no constructor runs, so the fields read later must be set
    // here.
    p->next = nullptr;
    p->entries[0] = {p->header, framing::header_size};
    p->entry_count = 1;
    p->total = framing::header_size;
    p->packet_count = 0;
    return p;
}

// Frees a whole chain when the last holder of its message lets go. next is read before the
// release, as the record is gone afterwards.
struct chain_deleter {
    void operator()(send_message_t* first) const {
        send_message_t* p = first->next;
        while (p) {
            send_message_t* next = p->next;
            mtcp_packets().release(p);
            p = next;
        }
        mtcp_packets().release(first);
    }
};

}  // namespace

packetize::packetize() : user_(mtcp_packets()) {}

packetize::~packetize() { messages_.clear(); }

const std::vector<packetize::message>& packetize::operator()(const block_source_t& source) {
    messages_.clear();
    if (!source) throw std::bad_function_call();
    for (size_t m = 0;; ++m) {
        auto blk = source(m, 0);
        // An empty first block ends the whole list, not just this message.
        if (!blk.first || blk.second == 0) break;
        send_message_t* first = new_packet();
        messages_.emplace_back(first, chain_deleter{},
                               Processing::VYN::Plugins::Lib::memory::allocator<send_message_t>(mtcp_messages()));
        first->packet_count = 1;
        send_message_t* cur = first;
        size_t used = 0;  // bytes of the current block already framed
        for (size_t b = 0;;) {
            // A single block of 40000 bytes becomes packets with 16378, 16378 and 7244 data bytes.
            // With tiny blocks the 15 data entries run out first.
            const uint64_t room = framing::max_packet - cur->total;
            const uint64_t take = std::min<uint64_t>(room, blk.second - used);
            // A packet also closes early when its entries run out, so that a
            // message of many small blocks never overruns the entry array.
            if (take > 0 && cur->entry_count < send_message_t::max_entries) {
                uint64_t left = take;
                while (left > 0 && cur->entry_count < send_message_t::max_entries) {
                    const size_t n = size_t(std::min<uint64_t>(left, framing::max_entry));
                    cur->entries[cur->entry_count++] = {const_cast<uint8_t*>(blk.first + used), n};
                    used += n;
                    left -= n;
                    cur->total += n;
                }
                if (used < blk.second) continue;
                blk = source(m, ++b);
                used = 0;
                if (!blk.first || blk.second == 0) break;
            } else {
                // Reached only with bytes still to place, so a message that exactly fills a packet
                // gets no empty one after it.
                send_message_t* next = new_packet();
                cur->next = next;
                cur = next;
                ++first->packet_count;
            }
        }
    }
    return messages_;
}

}  // namespace VYN_tcp::send_details
