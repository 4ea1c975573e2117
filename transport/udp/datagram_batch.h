#pragma once
// The datagrams of a few groups bound for one socket, written with as few
// system calls as the socket takes. Where allowed, each run of equal-sized
// datagrams of a group (the last of the run may be shorter) goes to the
// kernel as one segmented write that leaves as the same datagrams.
#include <sys/socket.h>

#include <asio/ip/udp.hpp>

#include "transport/udp/datagram_writer.h"

namespace VYN_multicast::send_details {

class datagram_batch {
public:
    static constexpr size_t max_groups = 4;

    // Adds the datagrams of `group`, which must stay alive and unchanged
    // until send() returns. False when the batch already holds max_groups.
    bool add(const group_datagrams& group, bool segmented);
    size_t groups() const { return group_count_; }

    // Writes everything and empties the batch. `fd` must be a blocking
    // socket: a batched write stopped short then means that the next
    // datagram failed, and it is dropped like a lone write that fails (a full
    // socket makes the write wait instead). When the socket refuses segmented
    // writes, `segmenting` is cleared and the rest goes out datagram by
    // datagram; any other failed segmented write is dropped whole.
    void send(int fd, const asio::ip::udp::endpoint* to, bool& segmenting);

private:
    struct entry {
        const group_datagrams* group;
        size_t first, count;  // datagrams of the group in this write
    };
    static constexpr size_t max_entries = max_groups * 16;
    void build(const asio::ip::udp::endpoint* to);

    size_t group_count_ = 0;
    entry entries_[max_entries];
    size_t entry_count_ = 0;
    mmsghdr headers_[max_entries];
    iovec iov_[max_entries * group_datagrams::max_iov];
    alignas(cmsghdr) uint8_t control_[max_entries][CMSG_SPACE(sizeof(uint16_t))];
};

}  // namespace VYN_multicast::send_details
