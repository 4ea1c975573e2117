/*
 * Checks a credential and turns it into the settings a handshake reads, with fixed answers in
 * place of certificate work. For a server, create_security_config goes through certificate_create
 * and certificate_format; a client skips both. The other certificate functions keep no state and
 * need no order of calls.
 */
#include "transport/quic/handshake/security_config.h"

#include <cstring>
#include <new>

namespace qor_quic::handshake {

status create_security_config(const credential_config& credential, uint32_t tls_flags,
                              const peer_callbacks& callbacks, std::unique_ptr<security_config>& out) {
    out.reset();
    if ((credential.flags & tls::credential_flag_load_asynchronous) && !credential.has_async_handler)
        return status::invalid_parameter;
    if (credential.flags & (tls::credential_flag_enable_ocsp | tls::credential_flag_defer_certificate_validation))
        return status::not_supported;
    const bool client = credential.flags & tls::credential_flag_client;
    // A client must come without a credential and a server must name one, even if it is the type
    // without a certificate.
    if (client && credential.type != tls::credential_type_none) return status::not_supported;
    if (!client && credential.type == tls::credential_type_none) return status::invalid_parameter;

    std::unique_ptr<security_config> config(new (std::nothrow) security_config);
    if (!config) return status::out_of_memory;
    config->credential_type = credential.type;
    config->credential_flags = credential.flags;
    config->tls_flags = tls_flags;
    config->callbacks = callbacks;
    if (!client) {
        // The type without a certificate skips the check and leaves has_certificate false, yet
        // still gets the 3-byte list that process_server copies into its message.
        if (credential.type != tls::credential_type_server_without_certificate) {
            const status s = certificate_create(credential);
            if (failed(s)) return s;
            config->has_certificate = true;
        }
        config->certificate_list_length = certificate_format(config->certificate_list, sizeof config->certificate_list);
    }
    out = std::move(config);
    return (credential.flags & tls::credential_flag_load_asynchronous) ? status::pending : status::success;
}

status set_ticket_key(security_config& config, const uint8_t id[16], const uint8_t* material, uint8_t length) {
    // Tested before any copy, so a refused key leaves the old one whole. After a shorter key, old
    // bytes remain past ticket_key_material_length.
    if (length > sizeof config.ticket_key_material) return status::invalid_parameter;
    std::memcpy(config.ticket_key_id, id, 16);
    std::memcpy(config.ticket_key_material, material, length);
    config.ticket_key_material_length = length;
    return status::success;
}

status certificate_create(const credential_config& credential) {
    switch (credential.type) {
        case tls::credential_type_certificate_hash:
        case tls::credential_type_certificate_hash_store:
        case tls::credential_type_certificate_context:
        case tls::credential_type_certificate_file:
            // Nothing is loaded: the record only has to be present.
            return credential.has_certificate ? status::success : status::invalid_parameter;
        default: return status::invalid_parameter;
    }
}

bool certificate_select(const uint16_t* algorithms, size_t count, uint16_t& selected) {
    if (count == 0) return false;
    selected = algorithms[0];
    return true;
}

uint16_t certificate_format(uint8_t* buffer, size_t length) {
    if (length < 3) return 0;
    // Three zero bytes are a 24-bit length of 0, which certificate_parse_chain accepts as a whole
    // list.
    std::memset(buffer, 0, 3);
    return 3;
}

bool certificate_parse_chain(const uint8_t* list, size_t length) {
    if (length < 3) return false;
    const size_t inner = size_t(list[0]) << 16 | size_t(list[1]) << 8 | list[2];
    // Bytes after the list are allowed: a length of 0 0 5 needs 8 bytes or more.
    return inner + 3 <= length;
}

bool certificate_validate_chain(const char*) { return true; }

bool certificate_sign(size_t signature_capacity, size_t& signature_length) {
    // Only a size is reported, no signature bytes are written; on false signature_length keeps its
    // value.
    if (signature_capacity < 16) return false;
    signature_length = 16;
    return true;
}

}  // namespace qor_quic::handshake
