#pragma once
// The receiving end of one multi-TCP stream: accepts the sender's
// connections, greets them, connects back from each local interface, puts
// the packets of all connections back into sequence order and hands each
// complete message to the destination on its own "vyn:tcp" thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "core/net/interfaces.h"
#include "core/threads/io_context_pool.h"
#include "transport/common/handoff.h"
#include "transport/common/peer_filter.h"
#include "transport/common/transport_pools.h"
#include "transport/mtcp/framing.h"

namespace VYN_tcp {

class receive {
public:
    using buffer_destination_t = VYN_multicast::handoff::buffer_destination;

    struct config_type {
        uint16_t port = 0;                   // 0: the system picks one
        std::vector<address_mask> adapters;  // local interfaces to use; empty: all
        // The sender's addresses (the peer of the control connection and any
        // it announced). Connections from anywhere else are closed at once
        // and never connected back to.
        std::vector<asio::ip::address> peers;
    };

    // A packet that never comes holds the stream this long at most; then
    // every connection is closed and stalled() turns true.
    static constexpr std::chrono::milliseconds stall_limit{3000};
    // A message is dropped when it completes while this many packets wait
    // behind it holding this many whole messages: one large message that
    // arrived fast is no backlog, two more messages waiting are.
    static constexpr size_t backlog_limit = 64;
    static constexpr size_t backlog_messages = 2;
    // Each packet holds a whole receive buffer, so the packets of one
    // unfinished message and those waiting for the thread are capped: a
    // longer message is dropped up to its last packet, and a connection
    // whose packet finds this many waiting is closed.
    static constexpr size_t held_limit = 4096;

    struct recv_packet_t {
        uint8_t data[framing::receive_buffer];
    };

    receive(const config_type& config, buffer_destination_t* destination);
    ~receive();
    receive(const receive&) = delete;
    receive& operator=(const receive&) = delete;

    bool failed() const { return failed_; }
    bool stalled() const { return stalled_.load(); }
    uint16_t port() const { return port_; }
    size_t connection_count();

private:
    using tcp = asio::ip::tcp;
    struct connection {
        std::shared_ptr<tcp::socket> socket;
        recv_packet_t* buffer = nullptr;
        size_t held = 0;
        ~connection();
    };
    struct parked {
        std::shared_ptr<connection> conn;
        uint16_t sequence;
    };

    void start_accept();
    void set_up(std::shared_ptr<tcp::socket> s);
    void read_more(const std::shared_ptr<connection>& c);
    void process(std::shared_ptr<connection> c);
    void drop(const std::shared_ptr<connection>& c);
    void thread_main();
    void close_all();

    io_context_pool io_{2, 0};
    bool failed_ = true;
    tcp::acceptor acceptor_{io_.context()};
    std::vector<interface_record> interfaces_;
    vyn::transport::peer_filter peers_;
    buffer_destination_t* destination_;
    std::mutex lock_;
    std::condition_variable wake_;
    uint16_t expected_ = 0;
    std::deque<recv_packet_t*> ready_;
    std::atomic<size_t> ready_size_{0};
    std::atomic<size_t> ready_ends_{0};  // last packets among them
    std::vector<parked> parked_;
    std::vector<std::weak_ptr<connection>> live_;
    bool stop_ = false;
    std::atomic<bool> stalled_{false};
    vyn::transport::pool_user pool_user_;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace VYN_tcp
