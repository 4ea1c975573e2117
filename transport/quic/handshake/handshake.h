#pragma once
// The built-in QUIC handshake: four messages in CRYPTO frames (ClientInitial,
// ServerInitial, server handshake, client final) and an optional ticket, with
// no certificates, key exchange or ciphers. The server draws two 32-byte
// secrets at random and sends them in the clear; every packet key comes from
// them (packet_keys.h). Every length a message carries is bounded by the
// structure around it: a malformed message is an error, never a read past
// the input.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/quic/status.h"
#include "platform/quic/tls_types.h"
#include "transport/quic/handshake/security_config.h"

namespace qor_quic::handshake {

// Message types.
enum message_type : uint8_t {
    message_client_initial = 1,
    message_client_final = 2,
    message_server_initial = 3,
    message_server_handshake = 4,
    message_ticket = 5,
};

inline constexpr uint32_t max_message_length = 65535;  // of a message body
inline constexpr uint32_t server_initial_length = 40;
inline constexpr uint32_t client_final_length = 8;
inline constexpr uint16_t transport_parameters_v1 = 57;

// Fills `length` random bytes.
using random_source = std::function<void(uint8_t* out, size_t length)>;
void system_random(uint8_t* out, size_t length);

struct context_config {
    bool is_server = false;
    uint16_t transport_parameter_type = transport_parameters_v1;
    // Client: the offered list in wire form (entries {u8 length, bytes}).
    // Server: the one negotiated entry.
    std::vector<uint8_t> alpn_list;
    const security_config* security = nullptr;
    void* connection = nullptr;  // handed to the security callbacks
    std::optional<std::string> server_name;  // client
    std::vector<uint8_t> resumption_ticket;  // client
    std::vector<uint8_t> local_transport_parameters;
    random_source random;  // empty: system_random
};

// One connection's handshake.
class context {
public:
    bool is_server() const { return flags_ & flag_server; }
    bool ticket_flag() const { return flags_ & flag_ticket; }
    uint32_t state() const { return state_; }
    const std::string& server_name() const { return server_name_; }
    const std::vector<uint8_t>& alpn_list() const { return alpn_list_; }
    const security_config* security() const { return security_; }

private:
    friend status create_context(const context_config&, std::unique_ptr<context>&);
    friend uint32_t process_data(context&, tls::data_type, const uint8_t*, uint32_t&, tls::process_state&);
    friend uint32_t process_server(context&, const uint8_t*, uint32_t, tls::process_state&);
    friend uint32_t process_client(context&, const uint8_t*, uint32_t, tls::process_state&);
    friend status get_negotiated_alpn(const context&, uint8_t*, uint32_t*);

    static constexpr uint8_t flag_server = 1, flag_ticket = 2;
    uint8_t flags_ = 0;
    uint16_t transport_parameter_type_ = transport_parameters_v1;
    uint32_t state_ = 0;
    const security_config* security_ = nullptr;
    void* connection_ = nullptr;
    std::vector<uint8_t> alpn_list_;
    std::string server_name_;
    bool has_server_name_ = false;
    tls::process_state* process_state_ = nullptr;
    std::vector<uint8_t> resumption_ticket_;
    std::vector<uint8_t> local_transport_parameters_;
    random_source random_;
};

// A server name of 65536 characters or more is refused.
status create_context(const context_config& config, std::unique_ptr<context>& out);

// One call of the handshake: `input` holds `length` bytes received in CRYPTO
// frames (or, for tls::data_type::ticket on a server, the ticket to send).
// On return `length` holds the bytes consumed: a whole message, or 0 when the
// next message has not fully arrived (no flags then) or on an error.
uint32_t process_data(context& ctx, tls::data_type type, const uint8_t* input, uint32_t& length,
                      tls::process_state& state);

// The negotiated protocol's bytes. `buffer` null: invalid parameter; no
// protocol: invalid state; `*length` too small: buffer too small (with the
// length needed).
status get_negotiated_alpn(const context& ctx, uint8_t* buffer, uint32_t* length);

// What a server's first-flight reader needs of a ClientInitial, pointing into
// the message. False for anything that is not a whole, well-formed one.
struct client_initial_info {
    std::string server_name;
    const uint8_t* alpn_list = nullptr;  // wire form
    uint16_t alpn_list_length = 0;
    const uint8_t* transport_parameters = nullptr;
    uint16_t transport_parameters_length = 0;
    bool has_transport_parameters = false;
    bool has_ticket = false;
};
bool read_client_initial(const uint8_t* message, size_t length, uint16_t transport_parameter_type,
                         client_initial_info& out);

// The first entry of `offered` (wire form) that `ours` (wire form) also holds,
// as a pointer to that entry in `ours`; null when there is none or a list is
// malformed.
// The entry of `list` (wire form) that names `protocol`; null when none does.
const uint8_t* find_alpn(const uint8_t* list, size_t list_length, const uint8_t* protocol, size_t length);
const uint8_t* select_alpn(const uint8_t* ours, size_t ours_length, const uint8_t* offered, size_t offered_length);

}  // namespace qor_quic::handshake
