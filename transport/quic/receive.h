#pragma once
// The receiving end of the QUIC transport. Every QUIC stream of the process
// arrives at the one server; the dispatcher reads each stream's 16-byte key
// and hands the stream to the receive_type that registered that key, if the
// stream comes from one of that receiver's sender addresses. A receive_type
// then cuts the stream into length-prefixed messages for its destination.
//
// The QUIC transport is neither confidential nor authenticated: anybody who
// can reach the port, knows the key and sends from an accepted address can
// feed a receiver.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/quic/connection.h"
#include "transport/common/handoff.h"
#include "transport/quic/device.h"
#include "transport/quic/stream_key.h"

namespace VYN_quic {

namespace details {

class receiver_type {
public:
    using handler = std::function<void(qor_quic::stream_type&)>;
    struct stream_incoming_type {
        qor_quic::stream_type stream;
        uint32_t key_received = 0;
        stream_key key{};
    };

    receiver_type();
    ~receiver_type();
    // The first registration of a key stays; a later one is dropped.
    void add(const stream_key& key, handler h, std::function<bool(const qor_quic::quic_addr&)> accepts);
    void remove(const stream_key& key);
    bool device_failed() const { return device_->failed; }

private:
    struct entry {
        handler take;
        std::function<bool(const qor_quic::quic_addr&)> accepts;
    };
    void on_peer_stream(qor_quic::stream_type& s);
    uint32_t on_stream_data(const std::shared_ptr<stream_incoming_type>& record, const uint8_t* data, uint32_t length);
    void on_stream_closed(const std::shared_ptr<stream_incoming_type>& record);

    std::shared_ptr<device_impl_type> device_;
    std::mutex mutex_;
    std::map<stream_key, entry> handlers_;
    std::vector<std::shared_ptr<stream_incoming_type>> pending_;
};

std::shared_ptr<receiver_type> shared_receiver();

}  // namespace details

class receive_type {
public:
    using buffer_destination_type = VYN_quic::handoff::buffer_destination;

    // `senders` are the addresses the sender may send from (the control
    // connection's peer and any it announced); a local sender is reached
    // over loopback, which is accepted when any of them is one of this
    // machine's addresses or loopback.
    receive_type(const stream_key& key, buffer_destination_type* destination,
                 const std::vector<qor_quic::quic_addr>& senders);
    ~receive_type();
    receive_type(const receive_type&) = delete;
    receive_type& operator=(const receive_type&) = delete;

    bool failed() const { return failed_.load(); }
    // The UDP port to announce with the key's id.
    uint32_t port() const { return port_; }
    // Also accept streams from this address (one the sender announced later).
    void add_sender(const qor_quic::quic_addr& address);

private:
    void on_stream(qor_quic::stream_type& s);
    uint32_t on_data(const uint8_t* data, uint32_t length);
    void on_closed();
    bool accepts(const qor_quic::quic_addr& peer);

    std::atomic<bool> failed_{true};
    buffer_destination_type* destination_;
    qor_quic::stream_type stream_;
    std::mutex stream_mutex_;
    std::shared_ptr<details::receiver_type> dispatcher_;
    std::shared_ptr<details::server_impl_type> server_;
    stream_key key_;
    uint32_t port_ = 0;
    uint32_t length_ = 0;
    uint32_t prefix_received_ = 0;
    bool accepted_ = false;
    bool end_pending_ = false;
    std::mutex senders_mutex_;
    std::vector<qor_quic::quic_addr> senders_;
    bool local_sender_ = false;
};

}  // namespace VYN_quic
