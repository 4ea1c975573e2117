#pragma once
// One stream (video or audio) taken over a transport beside the single TCP
// connection: UDP unicast, a UDP multicast group or multi-TCP. The adapter
// owns the transport's receiver, rebuilds each message it hands over into a
// pooled stream message, checks what the peer announced and passes
// scrambled messages (every complete one on multicast) to the dispatcher.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>

#include "core/net/interfaces.h"
#include "core/messages/wire_header.h"
#include "recv/receiver/message_sink.h"
#include "transport/common/handoff.h"

namespace Processing::VYN::Config {
class logger;
}
namespace VYN_multicast {
class receive;
}
namespace VYN_tcp {
class receive;
}
namespace VYN_quic {
class receive_type;
}

namespace vyn::reference::recv {

class tcp_udp_stream final : public VYN_multicast::handoff::buffer_destination,
                             private VYN_quic::handoff::buffer_destination {
public:
    // Local ports are drawn from here, one counter per transport.
    static constexpr std::uint32_t first_port = 6960;

    struct owner_type {
        message_sink* sink = nullptr;                    // the dispatcher
        std::shared_ptr<Processing::VYN::Config::logger> logger;  // may be null
        std::string name;                                 // for the log line
        // The sender's addresses; data from anywhere else is dropped.
        std::vector<asio::ip::address> peers;
    };

    // Modes 1 (UDP unicast: id is the stream id as decimal text), 3
    // (multi-TCP: no id) and 4 (QUIC: the id gives the stream key, the port
    // is the process's QUIC server's); null for other modes or when no port
    // opens.
    static std::unique_ptr<tcp_udp_stream> create(int mode, owner_type owner, const std::string& id,
                                                  const std::vector<address_mask>& adapters);
    // Mode 2 on a group; null for an unspecified group, port 0, an empty or
    // unreadable id, or when the group cannot be joined.
    static std::unique_ptr<tcp_udp_stream> create_multicast(owner_type owner, const std::string& id,
                                                            const asio::ip::address& group, std::uint16_t port);
    // A bare adapter with no transport, fed by the caller (tests, fuzzing).
    static std::unique_ptr<tcp_udp_stream> detached(int mode, owner_type owner);

    ~tcp_udp_stream() override;
    tcp_udp_stream(const tcp_udp_stream&) = delete;
    tcp_udp_stream& operator=(const tcp_udp_stream&) = delete;

    bool has_receiver() const { return udp_ != nullptr || tcp_ != nullptr || quic_ != nullptr; }
    std::uint32_t port() const { return port_; }
    int mode() const { return mode_; }

    // The transport's side: one message at a time. A new start drops an
    // unfinished message; write returns 0 to refuse the rest of a message
    // (the transport then abandons it without calling end).
    bool start(std::size_t total) override;
    std::size_t write(const std::uint8_t* data, std::size_t size) override;
    void end() override;
    // The message's last byte arrived (ok) or its stream broke.
    void finish(bool ok);
    // What the QUIC receiver pushes into.
    VYN_quic::handoff::buffer_destination& quic_destination() { return *this; }

    // Where the counters stand now, for tests.
    static std::uint32_t next_port(int mode);
    static void set_next_port(int mode, std::uint32_t value);

private:
    tcp_udp_stream(int mode, owner_type owner);
    static std::unique_ptr<tcp_udp_stream> create_quic(owner_type owner, const std::string& id);
    void drop_message();
    void end(bool ok) override { finish(ok); }
    bool make_message();

    owner_type owner_;
    std::atomic<bool> logged_{false};
    const int mode_;
    std::unique_ptr<VYN_multicast::receive> udp_;
    std::unique_ptr<VYN_tcp::receive> tcp_;
    std::unique_ptr<VYN_quic::receive_type> quic_;
    std::uint32_t port_ = 0;
    stream_buffer* message_ = nullptr;
    bool refused_ = false;  // the current message is being skipped
    std::uint64_t received_ = 0;
    std::uint64_t expected_ = 0;
    std::uint32_t type_header_size_ = 0;
    std::uint8_t header_[wire_header_bytes] = {};
};

// "UDP unicast", "UDP multicast", "multi-TCP", "QUIC"; "" for others.
const char* transport_mode_name(int mode);

}  // namespace vyn::reference::recv
