#pragma once
// One configuration's security settings for the built-in handshake: the
// credential it was made from, the callbacks into the QUIC layer, and the
// formatted (always empty) certificate list a server sends.
#include <cstdint>
#include <memory>

#include "platform/quic/status.h"
#include "platform/quic/tls_types.h"

namespace qor_quic::handshake {

// Calls back into the QUIC layer for the connection a context belongs to.
struct peer_callbacks {
    // The peer's encoded transport parameters; false refuses them.
    bool (*receive_transport_parameters)(void* connection, const uint8_t* data, uint32_t length) = nullptr;
    // A resumption ticket (server: offered by the client; client: issued by the server).
    bool (*receive_ticket)(void* connection, const uint8_t* data, uint32_t length) = nullptr;
    // The peer's certificate arrived (there is never one); false refuses the peer.
    bool (*peer_certificate_received)(void* connection) = nullptr;
};

// The parts of a credential record the layer looks at.
struct credential_config {
    uint32_t type = tls::credential_type_none;
    uint32_t flags = 0;
    // Type 1: a certificate hash or principal was given; types 2-4: their record.
    bool has_certificate = false;
    // An asynchronous load needs a handler to complete it.
    bool has_async_handler = false;
};

struct security_config {
    uint32_t credential_type = 0;
    uint32_t credential_flags = 0;
    uint32_t tls_flags = 0;  // kept, never read
    peer_callbacks callbacks;
    bool has_certificate = false;
    uint8_t ticket_key_id[16] = {};
    uint8_t ticket_key_material[64] = {};
    uint8_t ticket_key_material_length = 0;
    uint16_t certificate_list_length = 0;
    uint8_t certificate_list[3] = {};
};

// Checks the credential and makes the configuration. An asynchronous load
// completes at once: the result is `pending` with `out` set.
status create_security_config(const credential_config& credential, uint32_t tls_flags,
                              const peer_callbacks& callbacks, std::unique_ptr<security_config>& out);

// Keeps the first ticket key (nothing reads it: no connection offers tickets).
status set_ticket_key(security_config& config, const uint8_t id[16], const uint8_t* material, uint8_t length);

// The certificate stubs: no certificate is ever made, sent or checked.
status certificate_create(const credential_config& credential);
// The first offered signature algorithm; false when none is offered.
bool certificate_select(const uint16_t* algorithms, size_t count, uint16_t& selected);
// Writes the empty list (3 zero bytes); returns 3, or 0 when the buffer is shorter.
uint16_t certificate_format(uint8_t* buffer, size_t length);
// True when the list holds its 3-byte length and that many bytes.
bool certificate_parse_chain(const uint8_t* list, size_t length);
bool certificate_validate_chain(const char* server_name);
// True when 16 bytes of signature fit; reports 16.
bool certificate_sign(size_t signature_capacity, size_t& signature_length);

}  // namespace qor_quic::handshake
