#pragma once
// The handshake and packet protection a registration runs its connections
// with. The layer calls it from ngtcp2's crypto callbacks: the handshake
// bytes of each packet space go through `session::process`, the keys it
// reports are installed, and every packet is protected and opened through
// `protect` and `open`.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/quic/status.h"
#include "platform/quic/tls_types.h"

namespace qor_quic::tls {

// A loaded credential; what it holds is the provider's.
class security {
public:
    virtual ~security() = default;
};

// Calls into the connection a session belongs to.
struct session_callbacks {
    void* connection = nullptr;
    bool (*receive_transport_parameters)(void* connection, const uint8_t* data, uint32_t length) = nullptr;
    bool (*peer_certificate_received)(void* connection) = nullptr;
};

struct session_config {
    bool is_server = false;
    std::vector<uint8_t> alpn_list;  // wire form; on a server the negotiated entry
    std::optional<std::string> server_name;
    std::vector<uint8_t> local_transport_parameters;
    session_callbacks callbacks;
};

class session {
public:
    virtual ~session() = default;
    virtual uint32_t process(data_type type, const uint8_t* input, uint32_t& length, process_state& state) = 0;
};

// A server's first look at a client's opening message.
struct client_hello {
    std::string server_name;
    std::vector<uint8_t> alpn_list;  // wire form
    std::vector<uint8_t> transport_parameters;
    bool has_transport_parameters = false;
};

class provider {
public:
    virtual ~provider() = default;
    virtual status load_credential(uint32_t type, uint32_t flags, std::unique_ptr<security>& out) const = 0;
    virtual status start(const session_config& config, const security& credential,
                         std::unique_ptr<session>& out) const = 0;
    virtual bool read_client_hello(const uint8_t* message, size_t length, client_hello& out) const = 0;
    virtual void initial_keys(const uint8_t* connection_id, size_t length, packet_key& read,
                              packet_key& write) const = 0;
    // The 1-RTT secret after `secret` and its key.
    virtual void next_key(const uint8_t secret[secret_length], uint8_t next_secret[secret_length],
                          packet_key& next) const = 0;
    virtual size_t tag_length() const = 0;
    // Protects a packet payload in place; `length` includes the tag's room.
    virtual void protect(const packet_key& key, uint8_t* payload, size_t length) const = 0;
    // False when the payload was not protected with this key.
    virtual bool open(const packet_key& key, const uint8_t* payload, size_t length) const = 0;
    virtual void header_mask(const uint8_t* sample, uint8_t mask[5]) const = 0;
};

}  // namespace qor_quic::tls
