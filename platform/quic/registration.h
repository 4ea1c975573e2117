#pragma once
// The entry into the QUIC layer: the protocol list, the shared settings, the
// server and client credentials of the handshake provider, and the event
// threads every listener, connection and stream of the registration runs on.
// It must outlive all of them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/quic/event_loop.h"
#include "platform/quic/tls_provider.h"

struct ngtcp2_mem;

namespace qor_quic::details {

// The settings every connection of a registration starts from.
struct settings_type {
    uint64_t is_set_flags = 0;
    uint32_t keep_alive_interval_ms = 0;
    uint16_t peer_bidi_stream_count = 0;
    bool send_buffering_enabled = false;
    bool pacing_enabled = false;
    uint32_t handshake_timeout_ms = 10000;
    uint32_t idle_timeout_ms = 30000;  // when a connection sets no disconnect timeout
};
inline constexpr uint64_t is_set_keep_alive = 1ull << 16;
inline constexpr uint64_t is_set_peer_bidi_stream_count = 1ull << 18;
inline constexpr uint64_t is_set_send_buffering = 1ull << 24;
inline constexpr uint64_t is_set_pacing = 1ull << 25;

// A loaded credential with the options it was made from.
class configuration_type {
public:
    bool is_server = false;
    bool require_client_authentication = false;
    bool validate_peer = false;
    uint32_t credential_type = 0;
    uint32_t credential_flags = 0;
    std::unique_ptr<tls::security> credential;

    // {true, true, false} for the server, {false, true, false} for the client.
    static std::unique_ptr<configuration_type> create(const tls::provider& provider, bool is_server,
                                                      bool require_client_authentication, bool validate_peer);
};

// What the QUIC library itself allocates, counted apart from our own code.
struct library_allocations {
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> bytes{0};
};
library_allocations& ngtcp2_allocations();
const ngtcp2_mem* ngtcp2_allocator();

class registration_type {
public:
    // Null when a step fails (nothing stays open then).
    static std::unique_ptr<registration_type> create(const std::vector<std::string>& alpn,
                                                     const tls::provider& provider);
    static std::vector<std::string> single_alpn(const char* alpn) { return {alpn}; }
    ~registration_type();

    const std::vector<std::string>& alpn() const { return alpn_; }
    // The list in wire form: entries {u8 length, bytes}.
    const std::vector<uint8_t>& alpn_wire() const { return alpn_wire_; }
    const settings_type& settings() const { return settings_; }
    const configuration_type& server_configuration() const { return *server_; }
    const configuration_type& client_configuration() const { return *client_; }
    const tls::provider& provider() const { return *provider_; }

    // Connections are spread over the event threads; a listener and the
    // connections it accepts share the first.
    event_loop& next_loop();
    event_loop& listener_loop() { return *loops_[0]; }

private:
    registration_type() = default;
    std::vector<std::string> alpn_;
    std::vector<uint8_t> alpn_wire_;
    settings_type settings_;
    std::unique_ptr<configuration_type> server_, client_;
    const tls::provider* provider_ = nullptr;
    std::vector<std::unique_ptr<event_loop>> loops_;
    std::atomic<uint32_t> next_{0};
};

}  // namespace qor_quic::details
