#pragma once
// Receives one UDP stream, unicast on every selected local interface with
// one port, or from one multicast group. Two io threads read datagrams into
// pooled buffers and queue them on a lock-free ring; the "vyn:udp-dec"
// thread answers control datagrams and reassembles messages into the
// destination.
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <asio/ip/udp.hpp>

#include "core/threads/io_context_pool.h"
#include "transport/common/handoff.h"
#include "transport/common/light_semaphore.h"
#include "transport/common/peer_filter.h"
#include "transport/common/sequenced_ring.h"
#include "transport/common/transport_pools.h"
#include "transport/udp/config.h"
#include "transport/udp/reassembly.h"
#include "transport/udp/recv_packet.h"

namespace VYN_multicast {

class receive {
public:
    using buffer_destination_t = handoff::buffer_destination;
    using recv_packet_t = receive_details::recv_packet_t;
    using group_t = receive_details::group_t;
    using packet_buffer_pool = receive_details::packet_buffer_pool;

    // Unicast when the configured address is not a multicast group (give it
    // the unspecified address), else a member of that group. Port 0 lets the
    // system choose. Throws asio::system_error only when no socket can be
    // created at all; other failures are reported by failed().
    // Diagnostics go to `hook` (from the io and decode threads); by default
    // they are discarded.
    receive(const config_t& config, buffer_destination_t* destination,
            receive_details::reassembly::diagnostic_hook hook = {});
    ~receive();
    receive(const receive&) = delete;
    receive& operator=(const receive&) = delete;

    bool failed() const { return failed_; }
    uint16_t local_port() const { return local_port_; }
    // The local addresses bound, for tests and diagnostics.
    std::vector<asio::ip::udp::endpoint> local_endpoints() const;

private:
    // Datagrams taken from a socket by one system call.
    static constexpr int datagrams_per_read = 64;
    // One socket's reader: buffers lent to its next batched read.
    struct reader {
        explicit reader(asio::ip::udp::socket* s);
        ~reader();
        void lend(int k, recv_packet_t* p);
        asio::ip::udp::socket* socket;
        recv_packet_t* buffers[datagrams_per_read];
        mmsghdr headers[datagrams_per_read];
        iovec areas[datagrams_per_read];
    };
    bool setup_sockets();
    bool open_bound(const asio::ip::address& address, bool multicast);
    void arm(reader& r);
    void on_readable(reader& r);
    void queue_batch(reader& r, int received);
    bool push_or_wait(recv_packet_t* p);
    void decode_thread();
    void dispatch(recv_packet_t* packet, bool& stop);
    void send_control_datagram(const recv_packet_t& packet);
    void diagnostic(const char* text);
    bool source_allowed(const recv_packet_t& p) const;

    io_context_pool io_{2, 0};
    std::vector<address_mask> adapters_;
    asio::ip::address address_;
    uint16_t port_;
    std::vector<std::unique_ptr<asio::ip::udp::socket>> sockets_;
    std::thread decoder_;
    uint16_t local_port_ = 0;
    bool failed_ = true;
    bool multicast_ = false;
    uint32_t stream_id_;
    vyn::transport::peer_filter peers_;  // empty: every source
    std::vector<std::unique_ptr<reader>> readers_;  // one per socket
    buffer_destination_t* destination_;
    vyn::transport::sequenced_ring<recv_packet_t*, 1024> ring_;
    vyn::transport::light_semaphore queued_{0};
    vyn::transport::pool_user pool_user_;
    receive_details::reassembly window_;
    receive_details::reassembly::diagnostic_hook hook_;
};

}  // namespace VYN_multicast
