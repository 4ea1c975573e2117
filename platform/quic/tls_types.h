#pragma once
// What the QUIC layer and a handshake provider exchange: the process-state
// record of one handshake call (output buffer, its offsets per packet space,
// the keys made), packet keys, result flags and the credential flags. The
// layer drives a provider through tls_provider (tls_provider.h).
#include <cstdint>
#include <optional>

namespace qor_quic::tls {

// Packet spaces, in the order keys are indexed.
enum key_type : uint8_t { key_initial = 0, key_0rtt = 1, key_handshake = 2, key_1rtt = 3 };
inline constexpr int key_type_count = 4;

// Flags a handshake call returns.
enum result_flags : uint32_t {
    result_data = 0x0002,
    result_read_key_updated = 0x0004,
    result_write_key_updated = 0x0008,
    result_early_data_accept = 0x0010,
    result_early_data_reject = 0x0020,
    result_handshake_complete = 0x0040,
    result_error = 0x8000,
};

// Credential flags of a configuration.
enum credential_flags : uint32_t {
    credential_flag_client = 0x01,
    credential_flag_load_asynchronous = 0x02,
    credential_flag_no_certificate_validation = 0x04,
    credential_flag_enable_ocsp = 0x08,
    credential_flag_indicate_certificate_received = 0x10,
    credential_flag_defer_certificate_validation = 0x20,
    credential_flag_require_client_authentication = 0x40,
};

// Credential types; `credential_type_none` is the client's, the last one a
// server without any certificate.
enum credential_type : uint32_t {
    credential_type_none = 0,
    credential_type_certificate_hash = 1,
    credential_type_certificate_hash_store = 2,
    credential_type_certificate_context = 3,
    credential_type_certificate_file = 4,
    credential_type_server_without_certificate = 0xF0000000u,
};

inline constexpr uint32_t secret_length = 32;

struct traffic_secret {
    uint32_t hash_type = 0;
    uint32_t aead_type = 0;
    uint8_t secret[secret_length] = {};
};

// One packet protection key: an 8-byte value; 1-RTT keys keep the secret
// they came from, so that a key update can derive the next one.
struct packet_key {
    key_type type = key_initial;
    uint8_t value[8] = {};
    bool has_secret = false;
    traffic_secret secret;
};

// The record one handshake call reads and writes. `buffer` holds the bytes to
// send: those before `buffer_offset_handshake` go in Initial packets, those
// from there to `buffer_offset_1rtt` in Handshake packets, the rest in 1-RTT
// packets (an offset of 0 is not set yet). Offsets count in total bytes.
struct process_state {
    bool handshake_complete = false;
    bool session_resumed = false;
    uint8_t early_data_state = 0;  // 2 rejected, 3 accepted
    key_type read_key = key_initial;
    key_type write_key = key_initial;
    uint8_t alert_code = 0;
    uint32_t buffer_length = 0;
    uint32_t buffer_alloc_length = 0;
    uint32_t buffer_total_length = 0;
    uint32_t buffer_offset_handshake = 0;
    uint32_t buffer_offset_1rtt = 0;
    uint8_t* buffer = nullptr;
    // The negotiated protocol as a list entry {u8 length, bytes}; null until known.
    const uint8_t* negotiated_alpn = nullptr;
    std::optional<packet_key> read_keys[key_type_count];
    std::optional<packet_key> write_keys[key_type_count];
};

enum class data_type { crypto, ticket };

}  // namespace qor_quic::tls
