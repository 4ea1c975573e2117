// The server's side of the built-in handshake: it answers a ClientInitial
// with the ServerInitial and the server handshake message, and completes on
// the client final.
#include <cstring>

#include "transport/quic/handshake/handshake.h"
#include "transport/quic/handshake/packet_keys.h"
#include "transport/quic/handshake/wire.h"

namespace qor_quic::handshake {

namespace {

constexpr uint16_t selected_signature_algorithm = 0x0804;

// Remembers the ticket decision and the server name of a ClientInitial.
bool read_offer(const security_config& security, void* connection, const uint8_t* message, uint32_t length, tls::process_state& state,
                std::string& server_name, bool& ticket_offered) {
    // The fixed part is 45 bytes and ends with the u16 length of the extension list. In a 60-byte
    // message the list may take up to 15 bytes.
    if (length < 45) return false;
    const uint16_t list_length = wire::load16(message + 43);
    if (list_length > length - 45) return false;
    ticket_offered = false;
    return wire::for_each_extension(message + 45, list_length, [&](const wire::extension& e) {
        if (e.type == 35) {
            ticket_offered = true;
            const peer_callbacks& cb = security.callbacks;
            // Without a callback the ticket counts as refused. The callback runs during the walk,
            // so its effects remain even if a later check fails the message.
            const bool accepted = cb.receive_ticket && cb.receive_ticket(connection, e.body(), e.body_length);
            state.session_resumed = accepted;
            state.early_data_state = accepted ? 3 : 2;
        } else if (e.type == 0) {
            // {u16 list length, u8 kind, u16 name length, name}
            if (e.body_length < 5) return false;
            // The name starts 5 bytes in, so a 16-byte body holds at most 11 bytes of it. An empty
            // name leaves server_name as it was.
            const uint16_t n = wire::load16(e.body() + 3);
            if (n > e.body_length - 5) return false;
            if (n != 0) server_name.assign(reinterpret_cast<const char*>(e.body() + 5), n);
        }
        return true;
    });
}

}  // namespace

// State 0 takes the ClientInitial and moves to 4, state 4 takes the client final, and any other
// state is an error. The message must hold at least its 4-byte header, which process_data makes
// sure of.
uint32_t process_server(context& ctx, const uint8_t* message, uint32_t length, tls::process_state& state) {
    if (ctx.state_ == 4) {
        if (message[0] != message_client_final || length < 5 || message[4] == 0) return tls::result_error;
        // Reading uses the secret kept in the 1-RTT write key, so that key must still be in state
        // from the first message.
        const tls::packet_key& write = *state.write_keys[tls::key_1rtt];
        ctx.security_ = nullptr;
        state.read_key = tls::key_1rtt;
        state.read_keys[tls::key_1rtt] = make_packet_key(tls::key_1rtt, write.secret.secret);
        state.handshake_complete = true;
        return tls::result_handshake_complete | tls::result_read_key_updated;
    }
    if (ctx.state_ != 0 || message[0] != message_client_initial || !ctx.security_) return tls::result_error;

    // Decide everything before anything is written, so an error leaves the
    // output and the keys untouched.
    ctx.flags_ &= uint8_t(~context::flag_ticket);
    // read_offer writes into this copy; only the two fields copied back below reach state.
    tls::process_state trial = state;
    std::string server_name;
    bool ticket_offered = false;
    if (!read_offer(*ctx.security_, ctx.connection_, message, length, trial, server_name, ticket_offered)) return tls::result_error;
    // The list must open with one whole entry: a first byte of 2 needs 3 bytes or more. That entry
    // becomes the negotiated protocol.
    if (ctx.alpn_list_.empty() || ctx.alpn_list_[0] == 0 || ctx.alpn_list_.size() < 1u + ctx.alpn_list_[0])
        return tls::result_error;
    const uint32_t k = ctx.security_->certificate_list_length;
    const uint32_t a = ctx.alpn_list_[0];
    const uint32_t p = uint32_t(ctx.local_transport_parameters_.size());
    // a + p + 11 is stored as a u16 below; with a = 2, p may be at most 65522.
    if (p > 0xFFFF - 11 - a) return tls::result_error;
    if (state.buffer_alloc_length < server_initial_length) return tls::result_error;
    uint16_t algorithm = 0;
    if (!certificate_select(&selected_signature_algorithm, 1, algorithm)) return tls::result_error;
    // 54 is the 4-byte header, 32 random bytes, two u16 lengths, 7 bytes before the protocol name,
    // 4 before the transport parameters and 3 closing zeros. With k = 3, a = 2 and p = 60 the
    // message takes 119 bytes and its header says 115.
    const uint64_t handshake_length = 54ull + k + a + p;
    if (handshake_length > state.buffer_alloc_length - server_initial_length) return tls::result_error;

    if (ticket_offered) ctx.flags_ |= context::flag_ticket;
    if (!server_name.empty()) {
        ctx.server_name_ = server_name;
        ctx.has_server_name_ = true;
    }
    state.session_resumed = trial.session_resumed;
    state.early_data_state = trial.early_data_state;
    // Points into the context's own list, which must stay unchanged while state refers to it.
    state.negotiated_alpn = ctx.alpn_list_.data();

    uint8_t r1[tls::secret_length], r2[tls::secret_length];
    ctx.random_(r1, sizeof r1);
    uint8_t* out = state.buffer;
    out[0] = message_server_initial;
    wire::store24(out + 1, server_initial_length - 4);
    out[4] = state.early_data_state == 3 ? 0x02 : 0x00;
    // r1 travels in the message and is all that the handshake keys are made from, so the client
    // can form the same ones.
    std::memcpy(out + 5, r1, sizeof r1);
    std::memset(out + 37, 0, server_initial_length - 37);
    state.buffer_length = state.buffer_total_length = state.buffer_offset_handshake = server_initial_length;

    uint32_t flags = 0;
    if (state.early_data_state == 3) {
        flags |= tls::result_early_data_accept;
        state.read_keys[tls::key_0rtt] = derive_packet_key(tls::key_0rtt);
    }
    flags |= tls::result_read_key_updated | tls::result_write_key_updated;
    state.read_key = state.write_key = tls::key_handshake;
    state.read_keys[tls::key_handshake] = make_packet_key(tls::key_handshake, r1);
    state.write_keys[tls::key_handshake] = make_packet_key(tls::key_handshake, r1);

    ctx.random_(r2, sizeof r2);
    uint8_t* h = out + server_initial_length;
    h[0] = message_server_handshake;
    wire::store24(h + 1, 50 + k + a + p);
    std::memcpy(h + 4, r2, sizeof r2);
    // These two lengths are little-endian, unlike the fields around them. The second covers both
    // extensions but not the 3 closing zeros.
    wire::store16_le(h + 36, k);
    wire::store16_le(h + 38, a + p + 11);
    std::memcpy(h + 40, ctx.security_->certificate_list, k);
    uint8_t* e = h + 40 + k;
    // Each length counts what follows it: with a = 2 the bytes are 0 16, 0 5, 0 3, 2 and the two
    // name bytes.
    wire::store16(e, 16);
    wire::store16(e + 2, a + 3);
    wire::store16(e + 4, a + 1);
    e[6] = uint8_t(a);
    std::memcpy(e + 7, ctx.alpn_list_.data() + 1, a);
    uint8_t* t = e + 7 + a;
    wire::store16(t, ctx.transport_parameter_type_);
    wire::store16(t + 2, p);
    if (p) std::memcpy(t + 4, ctx.local_transport_parameters_.data(), p);
    std::memset(t + 4 + p, 0, 3);
    state.buffer_length += uint32_t(handshake_length);
    state.buffer_total_length += uint32_t(handshake_length);
    state.buffer_offset_1rtt = state.buffer_total_length;

    flags |= tls::result_data | tls::result_write_key_updated;
    // Writing moves on to 1-RTT at once, while read_key stays at handshake until the client final
    // arrives.
    state.write_key = tls::key_1rtt;
    state.write_keys[tls::key_1rtt] = make_packet_key(tls::key_1rtt, r2);
    ctx.state_ = 4;
    return flags;
}

}  // namespace qor_quic::handshake
