#include "transport/udp/datagram_batch.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace VYN_multicast::send_details {

namespace {
size_t datagram_length(const group_datagrams& g, size_t i) {
    size_t n = 0;
    for (size_t k = 0; k < g.iov_count[i]; ++k) n += g.iov[i][k].iov_len;
    return n;
}

// Errors by which a socket says it cannot take segmented writes at all
// (no checksum offload on the way out, a path MTU below the datagrams).
bool refuses_segments(int error) {
    return error == EIO || error == EINVAL || error == EOPNOTSUPP || error == ENOPROTOOPT;
}
}  // namespace

bool datagram_batch::add(const group_datagrams& group, bool segmented) {
    if (group_count_ == max_groups) return false;
    ++group_count_;
    for (size_t i = 0; i < group.count;) {
        size_t j = i + 1;
        if (segmented) {
            const size_t size = datagram_length(group, i);
            while (j < group.count && datagram_length(group, j) == size) ++j;
            if (j < group.count && datagram_length(group, j) < size) ++j;  // a shorter one may end the run
        }
        entries_[entry_count_++] = {&group, i, j - i};
        i = j;
    }
    return true;
}

void datagram_batch::build(const asio::ip::udp::endpoint* to) {
    size_t used = 0;
    for (size_t e = 0; e < entry_count_; ++e) {
        const entry& en = entries_[e];
        msghdr& mh = headers_[e].msg_hdr;
        mh = msghdr{};
        mh.msg_iov = iov_ + used;
        for (size_t d = en.first; d < en.first + en.count; ++d)
            for (size_t k = 0; k < en.group->iov_count[d]; ++k) iov_[used++] = en.group->iov[d][k];
        mh.msg_iovlen = size_t(iov_ + used - mh.msg_iov);
        if (to) {
            mh.msg_name = const_cast<sockaddr*>(to->data());
            mh.msg_namelen = socklen_t(to->size());
        }
        if (en.count > 1) {
            const uint16_t segment = uint16_t(datagram_length(*en.group, en.first));
            mh.msg_control = control_[e];
            mh.msg_controllen = sizeof control_[e];
            cmsghdr* c = CMSG_FIRSTHDR(&mh);
            c->cmsg_level = SOL_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof segment);
            std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
        }
    }
}

void datagram_batch::send(int fd, const asio::ip::udp::endpoint* to, bool& segmenting) {
    build(to);
    for (size_t at = 0; at < entry_count_;) {
        const int r = sendmmsg(fd, headers_ + at, unsigned(entry_count_ - at), MSG_NOSIGNAL);
        int error = 0;
        if (r < 0) {
            error = errno;
            if (error == EINTR) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, -1);
                continue;
            }
        } else {
            at += size_t(r);
            if (at == entry_count_) break;
            // A short count: the write at `at` failed and its error is lost.
            // A lone datagram is dropped as such; a segmented one is tried
            // again first, so that a refusal can be told from a drop.
            if (entries_[at].count > 1 && r > 0) continue;
        }
        if (entries_[at].count > 1 && refuses_segments(error)) {
            // The rest goes datagram by datagram; none of it left yet.
            segmenting = false;
            entry singles[max_entries];
            size_t n = 0;
            for (size_t e = at; e < entry_count_; ++e)
                for (size_t d = 0; d < entries_[e].count; ++d) singles[n++] = {entries_[e].group, entries_[e].first + d, 1};
            std::memcpy(entries_, singles, n * sizeof(entry));
            entry_count_ = n;
            build(to);
            at = 0;
            continue;
        }
        ++at;  // dropped
    }
    group_count_ = entry_count_ = 0;
}

}  // namespace VYN_multicast::send_details
