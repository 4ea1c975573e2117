#pragma once
// The sending end of the QUIC transport for one receiver stream: a stream on
// a shared connection to the receiver's QUIC port, the 16-byte key first,
// then length-prefixed messages, at most 20 in flight on a path whose round
// trip fits in 16 ms, more on a longer one (a message counts until the
// receiver acknowledged it). A send never blocks the caller for long: one
// past the limit waits at most 16 ms for a slot and then gives the stream up.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <asio/ip/address.hpp>

#include "core/net/interfaces.h"
#include "platform/quic/connection.h"
#include "transport/common/handoff.h"
#include "transport/common/light_semaphore.h"
#include "transport/quic/device.h"
#include "transport/quic/stream_key.h"

namespace VYN_quic {

class send_type {
public:
    static constexpr int max_in_flight = 20;
    static constexpr int64_t slot_wait_ns = 16000000;
    static constexpr int most_in_flight = 64 * max_in_flight;  // a round trip of about a second

    // The messages a stream may have in flight over a round trip (in
    // microseconds): 20 for each slot wait that the round trip spans.
    static int in_flight_limit(uint32_t round_trip_us);

    struct config_unicast_type {
        asio::ip::address peer;
        uint16_t port = 0;                 // the receiver's announced QUIC port
        uint32_t disconnect_timeout_ms = 0;
        stream_key key{};
        std::vector<interface_record> interfaces;  // may be empty
    };

    // One framed message: the 4-byte length word, then the message's blocks,
    // pointing into the message itself. A message of more than 15 blocks is
    // gathered into one buffer of its own, so it still goes whole.
    class packetize_type {
    public:
        static constexpr uint32_t max_buffers = 16;
        struct send_message_t {
            uint32_t buffer_count = 0;
            uint32_t lengths[max_buffers] = {};
            uint32_t total = 0;  // also the bytes of buffer 0 (little-endian)
            const uint8_t* pointers[max_buffers] = {};
            VYN_multicast::handoff::completion completion;
            std::vector<uint8_t> gathered;  // only for messages of many blocks
            // While a send is in flight: the message keeps itself and its sender's state.
            std::shared_ptr<send_message_t> self;
            std::shared_ptr<struct send_state> state;
        };
        using message_ptr = std::shared_ptr<send_message_t>;

        // One framed message per message of the source, until block 0 of
        // the next message is null. An empty source throws bad_function_call.
        void operator()(const VYN_multicast::handoff::block_source& source);
        const std::vector<message_ptr>& messages() const { return messages_; }

    private:
        std::vector<message_ptr> messages_;
    };

    explicit send_type(const config_unicast_type& config);
    ~send_type();
    send_type(const send_type&) = delete;
    send_type& operator=(const send_type&) = delete;

    bool failed() const;
    // Sends one framed message; the completion tells the outcome (true once
    // the receiver acknowledged it all). False when the sender had already
    // failed or no slot came in time: the completion has then run with false.
    // The duration word is for senders that pace; this one does not.
    bool operator()(const packetize_type::message_ptr& message, uint64_t duration,
                    VYN_multicast::handoff::completion done);

    // The settings the stream was asked for (after the loopback rule).
    const qor_quic::connection_settings_type& requested() const { return requested_; }
    // The messages this stream may have in flight, set once it opened.
    int in_flight() const { return in_flight_; }

private:
    std::shared_ptr<struct send_state> state_;
    int in_flight_ = max_in_flight;
    std::shared_ptr<details::device_impl_type> device_;
    qor_quic::connection_settings_type requested_;
};

// What a sender and its in-flight sends share, so that a completion never
// needs the sender itself.
struct send_state {
    std::atomic<bool> failed{true};
    vyn::transport::light_semaphore slots{send_type::max_in_flight};
    qor_quic::stream_type stream;
};

}  // namespace VYN_quic
