#pragma once
// The sending end of one multi-TCP stream: listens on a port of its own,
// connects from each usable local interface to the receiver, accepts the
// receiver's connections back, and spreads every message's packets over all
// these connections in turn, paced over most of a frame time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "core/net/interfaces.h"
#include "core/threads/io_context_pool.h"
#include "transport/common/handoff.h"
#include "transport/mtcp/packetize.h"

namespace VYN_tcp {

class send {
public:
    using packetize = send_details::packetize;
    using message = packetize::message;
    using completion_t = VYN_multicast::handoff::completion;

    struct config_type {
        asio::ip::address receiver;           // peer of the control connection
        uint16_t port = 0;                    // the receiver's multi-TCP port
        uint32_t connect_wait_us = 2500000;   // 0: do not wait
        std::vector<address_mask> adapters;   // local interfaces to use; empty: all
        // Every address the receiver may connect back from (its control
        // connection's peer and the addresses it announced); other hosts are
        // refused. Empty: `receiver` alone.
        std::vector<asio::ip::address> peers;
    };

    // Queued and not yet written, plus the one in writing.
    static constexpr int max_in_flight = 3;
    // How long destruction waits for the messages it still holds to go out.
    static constexpr int drain_wait_ms = 2000;
    // What drain leaves the receiver's threads once every byte is received.
    static constexpr int receive_grace_ms = 50;

    explicit send(const config_type& config);
    // Writes what is still queued (unpaced, within drain_wait_ms), then
    // closes the connections.
    ~send();
    // Writes what is queued at once, unpaced, and waits until the receiver
    // has taken every byte written and a moment more, or until the
    // deadline. For an owner that stops: nothing may be queued after it.
    void drain(std::chrono::steady_clock::time_point deadline);
    send(const send&) = delete;
    send& operator=(const send&) = delete;

    bool failed() const { return failed_.load(); }
    bool local() const { return local_; }
    uint16_t listen_port() const { return listen_port_; }
    size_t connection_count();

    // Queues a framed message with its frame duration {d, u} (or {0, 0});
    // blocks while three wait. True when a connection exists.
    bool operator()(const message& framed, std::pair<uint32_t, uint32_t> duration, completion_t completion);

    // One queued message: its completion runs when the last reference goes,
    // with ok unless the send failed.
    struct wrap_message {
        completion_t completion;
        uint8_t failed = 0;
        send* owner = nullptr;
        message msg;
        std::pair<uint32_t, uint32_t> duration{0, 0};
        ~wrap_message() {
            if (completion) completion(!failed);
        }
    };

private:
    using tcp = asio::ip::tcp;
    bool listen();
    void start_accept();
    void connect_from(const interface_record& record);
    void add_connection(std::shared_ptr<tcp::socket> s);
    void connect_done();  // one of our connects succeeded or failed
    bool peer_allowed(const asio::ip::address& a) const;
    // Sends what is queued unpaced; true once all of it is written or given up.
    bool write_queued(std::chrono::steady_clock::time_point deadline);
    void send_message(wrap_message& w);
    bool write_packet(tcp::socket& s, send_details::send_message_t& p);
    uint32_t next_random();

    io_context_pool io_{1, 0};
    std::atomic<bool> failed_{true};
    bool local_ = false;
    std::mutex flight_lock_;
    std::condition_variable flight_changed_;
    int in_flight_ = 0;
    int unfinished_ = 0;  // posted and not yet written or given up
    std::atomic<bool> draining_{false};
    std::vector<interface_record> interfaces_;
    std::vector<asio::ip::address> peers_;
    std::vector<asio::ip::address> own_addresses_;
    tcp::endpoint receiver_;
    uint16_t sequence_ = 0;
    std::minstd_rand random_;
    std::mutex connections_lock_;
    std::condition_variable connections_changed_;
    std::vector<std::shared_ptr<tcp::socket>> connections_;
    int connecting_ = 0;  // our connects not yet greeted or failed
    tcp::acceptor acceptor_{io_.context()};
    uint16_t listen_port_ = 0;
};

}  // namespace VYN_tcp
