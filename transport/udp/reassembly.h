#pragma once
// Puts the datagrams of one UDP stream back together: a window of 512 groups
// by sequence number, one lost data packet per group rebuilt from the group's
// XOR parity, and each message written to the destination once every group
// from its first to its last is complete. Only the decode thread uses it.
#include <cstdint>
#include <functional>

#include "transport/common/handoff.h"
#include "transport/udp/recv_packet.h"

namespace VYN_multicast::receive_details {

struct group_t {
    int32_t message_start = -1;  // group number of the message's first group
    uint32_t count = 0;
    recv_packet_t* packets[16] = {};
};

class reassembly {
public:
    static constexpr uint32_t window_groups = 512;
    using diagnostic_hook = std::function<void(const char* text)>;

    explicit reassembly(VYN_multicast::handoff::buffer_destination* destination);
    ~reassembly();
    reassembly(const reassembly&) = delete;
    reassembly& operator=(const reassembly&) = delete;

    // Diagnostics go here; by default they are discarded.
    void set_diagnostic_hook(diagnostic_hook hook) { diagnostic_ = std::move(hook); }

    // Takes ownership of one data or parity packet.
    void reassemble(recv_packet_t* packet);
    // Drops every group and sets the base.
    void flush_window(uint16_t new_base);
    // Drops the n oldest groups and moves the base on by n groups.
    void advance_window(uint32_t n);
    // Rebuilds the one missing data packet of a complete group from its
    // parity; false when the parity does not fit the group.
    bool recover_group(group_t& group);

    uint16_t base() const { return base_; }
    void set_base(uint16_t base) { base_ = base; }

private:
    group_t& record(uint16_t group_number) { return window_[(group_number >> 4) & (window_groups - 1)]; }
    uint32_t position(uint16_t group_number) const { return uint16_t(group_number - base_) >> 4; }
    void clear(group_t& g);
    void deliver(uint32_t s, uint32_t e);
    void diagnostic(const char* text) {
        if (diagnostic_) diagnostic_(text);
    }

    VYN_multicast::handoff::buffer_destination* destination_;
    diagnostic_hook diagnostic_;
    group_t window_[window_groups];
    uint16_t base_ = 0;
};

// Derived values of a group record.
bool group_complete(const group_t& g);
int32_t group_base_sequence(const group_t& g);  // -1 when unknown
bool group_is_first(const group_t& g);
bool group_is_last(const group_t& g);

}  // namespace VYN_multicast::receive_details
