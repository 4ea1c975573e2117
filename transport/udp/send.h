#pragma once
// Sends packetized stream messages as UDP datagrams to one receiver or to
// one multicast group, from its own "vyn:udp-send" thread. A unicast sender
// probes the receiver from a socket on each local interface; every answer
// from one of the receiver's own addresses becomes a destination, and the
// groups of each message are spread in turn over all destinations.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include "core/memory/block_pool.h"
#include "core/threads/io_context_pool.h"
#include "transport/common/handoff.h"
#include "transport/common/light_semaphore.h"
#include "transport/common/sequenced_ring.h"
#include "transport/udp/config.h"
#include "transport/udp/buffer_sizer.h"
#include "transport/udp/datagram_batch.h"
#include "transport/udp/packetize.h"

namespace VYN_multicast {

class send {
public:
    using buffer_source_t = handoff::buffer_source;
    using packetize = send_details::packetize;
    using send_message_t = send_details::send_message_t;
    using completion_t = handoff::completion;
    struct multicast_t {};

    // At most this many destinations; one that has not answered a probe for
    // `silent_after` is dropped.
    static constexpr size_t max_destinations = 16;
    static constexpr std::chrono::milliseconds probe_interval{1000};
    static constexpr std::chrono::milliseconds silent_after{5000};

    // Unicast sender. Throws asio::system_error only when no socket can be
    // created at all; other failures are reported by failed().
    explicit send(const config_t& config);
    // Multicast sender: the config's hops become the multicast hop limit.
    send(multicast_t, const config_t& config);
    ~send();
    send(const send&) = delete;
    send& operator=(const send&) = delete;

    bool failed() const { return failed_; }

    // Queues a message; blocks while four wait for the send thread. The
    // frame duration is not used by this sender.
    bool operator()(const std::shared_ptr<const send_message_t>& message, std::pair<int, int> duration,
                    completion_t completion);
    // Copies the source's bytes, packetizes and queues them.
    bool operator()(buffer_source_t& source, std::pair<int, int> duration, completion_t completion);

    // For tests and diagnostics.
    bool parity() const { return parity_; }
    size_t destination_count() const;
    std::vector<asio::ip::udp::endpoint> destination_peers() const;
    std::vector<asio::ip::udp::endpoint> local_endpoints() const;
    asio::ip::udp::endpoint destination() const { return endpoint_; }

    struct socket {
        explicit socket(asio::io_context& io) : sock(io) {}
        asio::ip::udp::socket sock;
        int applied_buffer = 0;
        bool segmenting = true;  // until the socket refuses a segmented write
        std::chrono::steady_clock::time_point last_answer{};
    };

private:
    struct work_slot_t {
        uint32_t unused_sequence = 0;
        completion_t completion;
        std::shared_ptr<const send_message_t> message;
    };
    struct control_record;

    void construct(const config_t& config, uint8_t hops);
    bool setup_sockets(uint8_t hops);
    bool add_destination(socket& local, const asio::ip::udp::endpoint& remote);
    void start_control_receive(const std::shared_ptr<socket>& local, control_record* record);
    void on_control_datagram(const std::shared_ptr<socket>& local, control_record* record,
                             const asio::error_code& ec, size_t n);
    bool peer_allowed(const asio::ip::address& a) const;
    void probe(socket& local);
    void schedule_probe();
    void send_thread();
    void send_message(const send_message_t& message);
    void enqueue(work_slot_t slot);

    io_context_pool io_{1, -50};
    uint16_t port_ = 0;
    asio::ip::udp::endpoint endpoint_;
    std::vector<address_mask> adapters_;
    std::vector<asio::ip::address> peers_;
    std::vector<std::shared_ptr<socket>> locals_;
    std::shared_ptr<socket> main_;
    bool parity_ = true;
    mutable std::mutex destinations_lock_;
    std::vector<std::shared_ptr<socket>> destinations_;
    uint32_t stream_id_ = 0;
    uint16_t sequence_ = 0;
    bool failed_ = false;
    std::mutex pending_lock_;
    std::condition_variable pending_changed_;
    int pending_ = 0;
    std::unique_ptr<asio::steady_timer> probe_timer_;
    bool stopping_ = false;  // guarded by pending_lock_
    Processing::VYN::Plugins::Lib::memory::block_pool copy_pool_;
    vyn::transport::sequenced_ring<work_slot_t, 4> ring_;
    vyn::transport::light_semaphore free_{4};
    vyn::transport::light_semaphore items_{0};
    std::atomic<uint8_t> thread_started_{0};
    std::thread thread_;
    std::mutex copy_lock_;
    packetize packetizer_;
    send_details::buffer_sizer buffer_sizer_;  // the send thread's alone
    send_details::datagram_batch batch_;       // the send thread's alone
};

}  // namespace VYN_multicast
