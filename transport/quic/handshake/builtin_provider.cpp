/*
 * Adapts the handshake functions to the provider interface that the QUIC layer calls. A credential
 * is loaded once into a security object; each started session copies that configuration, adds its
 * own connection's callbacks and owns the handshake context that points to the copy. Key
 * derivation, packet protection and the early look at a client's first message need no session.
 * The provider itself holds no state, so one instance can serve all connections.
 */
#include "transport/quic/handshake/builtin_provider.h"

#include <cstring>

#include "transport/quic/handshake/handshake.h"
#include "transport/quic/handshake/packet_keys.h"
#include "transport/scramble/scramble_constants.h"

namespace qor_quic::handshake {

namespace {

struct builtin_security final : tls::security {
    std::unique_ptr<security_config> config;
};

// The context keeps a raw pointer to own_security, so the two must live together. Members are
// destroyed in reverse order, which ends ctx before the configuration it refers to; keep this
// declaration order.
class builtin_session final : public tls::session {
public:
    std::unique_ptr<security_config> own_security;  // carries this connection's callbacks
    std::unique_ptr<context> ctx;
    uint32_t process(tls::data_type type, const uint8_t* input, uint32_t& length, tls::process_state& state) override {
        return process_data(*ctx, type, input, length, state);
    }
};

class builtin final : public tls::provider {
public:
    // `out` is assigned only on success; on failure the caller's pointer is unchanged.
    status load_credential(uint32_t type, uint32_t flags, std::unique_ptr<tls::security>& out) const override {
        credential_config c;
        c.type = type;
        c.flags = flags;
        auto s = std::make_unique<builtin_security>();
        const status st = create_security_config(c, 0, {}, s->config);
        if (failed(st)) return st;
        out = std::move(s);
        return status::success;
    }

    status start(const tls::session_config& config, const tls::security& credential,
                 std::unique_ptr<tls::session>& out) const override {
        // The cast is unchecked: the credential must come from this provider's load_credential.
        const auto& loaded = static_cast<const builtin_security&>(credential);
        auto s = std::make_unique<builtin_session>();
        // A copy per connection, because the callbacks set next would otherwise overwrite those of
        // other connections sharing the credential. Moving the session later does not move this
        // heap object, so cc.security stays valid.
        s->own_security = std::make_unique<security_config>(*loaded.config);
        s->own_security->callbacks.receive_transport_parameters = config.callbacks.receive_transport_parameters;
        s->own_security->callbacks.peer_certificate_received = config.callbacks.peer_certificate_received;
        context_config cc;
        cc.is_server = config.is_server;
        cc.alpn_list = config.alpn_list;
        cc.security = s->own_security.get();
        cc.connection = config.callbacks.connection;
        cc.server_name = config.server_name;
        cc.local_transport_parameters = config.local_transport_parameters;
        const status st = create_context(cc, s->ctx);
        if (failed(st)) return st;
        out = std::move(s);
        return status::success;
    }

    bool read_client_hello(const uint8_t* message, size_t length, tls::client_hello& out) const override {
        client_initial_info info;
        if (!read_client_initial(message, length, transport_parameters_v1, info)) return false;
        out.server_name = info.server_name;
        // `info` points into the message, so the bytes are copied and `out` can outlive it.
        out.alpn_list.assign(info.alpn_list, info.alpn_list + info.alpn_list_length);
        out.has_transport_parameters = info.has_transport_parameters;
        // When the extension is absent the vector keeps what the caller passed in, so
        // has_transport_parameters has to be read first. An extension present but empty sets the
        // flag with no bytes.
        if (info.has_transport_parameters)
            out.transport_parameters.assign(info.transport_parameters,
                                            info.transport_parameters + info.transport_parameters_length);
        return true;
    }

    void initial_keys(const uint8_t* id, size_t length, tls::packet_key& read, tls::packet_key& write) const override {
        make_initial_keys(vyn::transport::quic_keys::initial_salt_v1.data(), id, length, read, write);
    }

    void next_key(const uint8_t secret[tls::secret_length], uint8_t next_secret[tls::secret_length],
                  tls::packet_key& next) const override {
        // The secret is stepped in the copy, leaving the current one intact for the caller. The
        // key is made from the stepped value, and next_secret is the input for the following
        // update.
        std::memcpy(next_secret, secret, tls::secret_length);
        step_secret(next_secret);
        next = make_packet_key(tls::key_1rtt, next_secret);
    }

    size_t tag_length() const override { return handshake::tag_length; }
    void protect(const tls::packet_key& key, uint8_t* payload, size_t length) const override {
        encrypt(key.value, payload, length);
    }
    bool open(const tls::packet_key& key, const uint8_t* payload, size_t length) const override {
        return decrypt(key.value, payload, length) == status::success;
    }
    // A mask of zeros changes nothing when XORed over header bytes.
    void header_mask(const uint8_t*, uint8_t mask[5]) const override { std::memset(mask, 0, 5); }
};

}  // namespace

const tls::provider& builtin_provider() {
    // Never destroyed: connections may still run at process exit.
    static const builtin& instance = *new builtin;
    return instance;
}

}  // namespace qor_quic::handshake
