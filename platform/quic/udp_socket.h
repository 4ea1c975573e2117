#pragma once
// A non-blocking UDP socket of the QUIC layer: packets go out in segmented
// writes (one system call for a run of equal-sized packets) where the kernel
// takes them, and come in by batches.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "platform/quic/quic_addr.h"
#include "platform/quic/status.h"

namespace qor_quic::details {

class udp_socket {
public:
    udp_socket() = default;
    ~udp_socket();
    udp_socket(const udp_socket&) = delete;
    udp_socket& operator=(const udp_socket&) = delete;

    // Binds to `local` (the wildcard: both families on one IPv6 socket). No
    // address reuse: a port held elsewhere is `address_in_use`.
    status open(const quic_addr& local, bool dual_stack);
    int fd() const { return fd_; }
    const quic_addr& local_address() const { return local_; }

    // Sends `count` packets of `segment` bytes (the last may be shorter),
    // laid out back to back from `data`. Packets the socket cannot take now
    // are dropped: QUIC sends them again. Returns the system's error of a
    // refused write, 0 when none was refused.
    int send(const quic_addr& to, const uint8_t* data, size_t size, size_t segment);

    // Receives one packet into `buffer`; 0 when none is waiting, with the
    // system's error in `error` (when given) if the read failed otherwise
    // than for want of a packet.
    size_t receive(uint8_t* buffer, size_t capacity, quic_addr& from, int* error = nullptr);

private:
    int fd_ = -1;
    bool segmenting_ = true;
    bool v6_ = false;
    quic_addr local_{};
};

}  // namespace qor_quic::details
