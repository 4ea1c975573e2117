/*
 * Sorts one stream's packets into a ring of groups, joins neighbouring complete groups into a
 * message and hands it on. reassemble files a packet by its sequence distance from base_, and the
 * fifteenth packet of a group starts the search for a whole message. deliver then repairs and
 * checks the groups before writing them, and advance_window releases them along with everything
 * older. Packets held in the window belong to this class until their group is cleared.
 */
#include "transport/udp/reassembly.h"

#include <cstring>

#include "transport/scramble/packet_scrambler.h"

namespace VYN_multicast::receive_details {

namespace {
constexpr uint32_t parity_slot = 15;
// A parity payload holds the XOR of the headers, P bytes and the u32 size.
constexpr uint32_t parity_fixed = wire::header_size + 4;
}  // namespace

// Any 15 of the 16 slots are enough: either all data is there, or one data packet is missing and
// the parity can restore it.
bool group_complete(const group_t& g) { return g.count >= 15; }

int32_t group_base_sequence(const group_t& g) {
    // A complete group lacks at most one data packet, so slot 0 or slot 1 is filled.
    const recv_packet_t* p = g.packets[0] ? g.packets[0] : g.packets[1];
    return p ? int32_t(p->sequence() & 0xFFF0) : -1;
}

bool group_is_first(const group_t& g) {
    // The parity packet carries the flags of all data packets ORed together, so it stands in for a
    // lost packet 0 here and for a lost packet 14 in group_is_last.
    const recv_packet_t* p = g.packets[0] ? g.packets[0] : g.packets[parity_slot];
    return p && (p->kind() & wire::flag_first_group);
}

bool group_is_last(const group_t& g) {
    const recv_packet_t* p = g.packets[14] ? g.packets[14] : g.packets[parity_slot];
    return p && (p->kind() & wire::flag_last_group);
}

reassembly::reassembly(VYN_multicast::handoff::buffer_destination* destination) : destination_(destination) {}

reassembly::~reassembly() { flush_window(0); }

void reassembly::clear(group_t& g) {
    for (auto*& p : g.packets) {
        release_packet(p);
        p = nullptr;
    }
    g.count = 0;
    g.message_start = -1;
}

void reassembly::flush_window(uint16_t new_base) {
    for (auto& g : window_) clear(g);
    base_ = new_base;
}

void reassembly::advance_window(uint32_t n) {
    if (n >= window_groups) {
        flush_window(uint16_t(base_ + n * 16));
        return;
    }
    // Slots are found from the old base_, so they are cleared before it moves.
    for (uint32_t i = 0; i < n; ++i) clear(record(uint16_t(base_ + i * 16)));
    base_ = uint16_t(base_ + n * 16);
}

bool reassembly::recover_group(group_t& g) {
    recv_packet_t* par = g.packets[parity_slot];
    if (g.count >= 16 || !par) return true;
    const int64_t p = int64_t(par->payload_length) - parity_fixed;
    if (p < 0 || p > int64_t(wire::max_packet_payload)) return false;
    uint8_t* body = par->payload();
    const int64_t group_size = wire::load_u32(body + wire::header_size + p);
    int64_t present = 0;
    int missing_slot = -1;
    for (int i = 0; i < 15; ++i) {
        const recv_packet_t* d = g.packets[i];
        if (!d) {
            missing_slot = i;
            continue;
        }
        if (d->payload_length > p) return false;
        present += d->payload_length;
    }
    // A group size of 15000 with fourteen packets of 1000 present leaves 1000 for the lost one.
    const int64_t missing = group_size - present;
    if (missing_slot < 0 || missing < 0 || missing > p) return false;
    for (int i = 0; i < 15; ++i) {
        const recv_packet_t* d = g.packets[i];
        if (!d) continue;
        const size_t n = wire::header_size + d->payload_length;
        // XOR with the datagrams that arrived, headers included, leaves the lost one's header and
        // payload. It overwrites the parity in place, so a failure further down can't be retried.
        vyn::transport::packet_scrambler::xor_bytes(body, d->datagram, n);
    }
    // The body's head is now the missing datagram: move it into place.
    std::memmove(par->datagram, body, size_t(wire::header_size + missing));
    par->payload_length = uint32_t(missing);
    // The restored header checks the result: for lost sequence 37 the low four bits must be 5, and
    // kind may hold just the two group flags.
    if ((par->sequence() & 15) != uint32_t(missing_slot) || (par->kind() & ~3u) != 0) return false;
    g.packets[missing_slot] = par;
    g.packets[parity_slot] = nullptr;
    return true;
}

void reassembly::reassemble(recv_packet_t* packet) {
    const uint16_t q = packet->sequence();
    const uint32_t slot = q & 15;
    // Lengths that no sender produces are dropped here, before any use.
    if (slot < parity_slot ? packet->payload_length > wire::max_packet_payload
                           : (packet->payload_length < parity_fixed ||
                              packet->payload_length > parity_fixed + wire::max_packet_payload)) {
        release_packet(packet);
        return;
    }
    // The distance is taken modulo 65536, so a sequence wrap needs no special case: q = 8 with
    // base_ = 65520 gives 24, the window's second group. The window spans 512 * 16 = 8192 numbers.
    const uint16_t d = uint16_t(q - base_);
    if (d >= 8192) {
        // At most 128 numbers behind the base, this is a late packet, such as the sixteenth of a
        // group already delivered.
        if (d >= 65408) {
            release_packet(packet);
            return;
        }
        if (d < 16384) {
            diagnostic("Forward shift signal.");
            // Moves just far enough for the packet to fall into the newest group: d = 8200 lies in
            // group 512, so the window moves by one.
            advance_window((d >> 4) - (window_groups - 1));
        } else {
            diagnostic("Resync with signal.");
            flush_window(q & 0xFFF0);
        }
    }
    const uint16_t number = q & 0xFFF0;
    group_t& g = record(number);
    if (g.packets[slot]) {
        release_packet(packet);
        return;
    }
    g.packets[slot] = packet;
    // The search runs once per group, on its fifteenth packet; a sixteenth is stored and makes
    // recovery needless.
    if (++g.count != 15) return;

    // message_start is set once complete groups reach back unbroken to the message's first. If
    // groups 16, 32 and 48 complete in the order 48, 16, 32, the first two stop short; 32 then
    // takes its start from 16 and the loop below carries it on to 48.
    if (group_is_first(g)) {
        g.message_start = number;
    } else {
        // The group before base_ is outside the window, and its ring slot is that of the newest
        // group.
        if (number == base_) return;
        const group_t& prev = record(uint16_t(number - 16));
        if (prev.message_start < 0) return;
        g.message_start = prev.message_start;
    }
    uint16_t current = number;
    group_t* cur = &g;
    while (!group_is_last(*cur)) {
        const uint16_t next_number = uint16_t(current + 16);
        if (next_number == base_) return;  // would run past the window
        group_t& next = record(next_number);
        if (!group_complete(next) || group_base_sequence(next) != next_number || next.message_start >= 0) return;
        next.message_start = cur->message_start;
        current = next_number;
        cur = &next;
    }
    const uint32_t s = position(uint16_t(cur->message_start));
    const uint32_t e = position(current);
    // Older groups still waiting are given up here, since the window moves past this message.
    if (s != 0) diagnostic("Likely packet drop.");
    // A start that has left the window wraps to a large position: start 16 with base_ 32 gives
    // 65520 >> 4 = 4095, so nothing is delivered.
    if (s <= e) deliver(s, e);
    advance_window(e + 1);
}

void reassembly::deliver(uint32_t s, uint32_t e) {
    uint64_t total = 0;
    uint64_t previous_first = 0;
    // All groups are repaired and checked before start(), so a message that fails a check leaves
    // the destination untouched.
    for (uint32_t k = s; k <= e; ++k) {
        group_t& g = record(uint16_t(base_ + k * 16));
        bool ok = recover_group(g);
        for (int i = 0; ok && i < 15; ++i) {
            if (!g.packets[i]) ok = false;
            else if (i > 0 && g.packets[i]->payload_length > g.packets[i - 1]->payload_length) ok = false;
        }
        if (ok && k > s && g.packets[0]->payload_length > previous_first) ok = false;
        if (!ok) {
            diagnostic("Packet error detected (serious problem).");
            return;
        }
        previous_first = g.packets[0]->payload_length;
        for (int i = 0; i < 15; ++i) total += g.packets[i]->payload_length;
    }
    if (!destination_ || !destination_->start(size_t(total))) return;
    for (uint32_t k = s; k <= e; ++k) {
        group_t& g = record(uint16_t(base_ + k * 16));
        for (int i = 0; i < 15; ++i) {
            const recv_packet_t* p = g.packets[i];
            if (p->payload_length == 0) continue;
            // When the destination refuses bytes, end() is not called; reassemble still moves the
            // window on and releases the packets.
            if (!VYN_multicast::handoff::offer_all(*destination_, p->payload(), p->payload_length)) return;
        }
    }
    destination_->end();
}

}  // namespace VYN_multicast::receive_details
