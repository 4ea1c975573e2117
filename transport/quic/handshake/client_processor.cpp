// The client's side of the built-in handshake: the ClientInitial, then the
// keys from the server's two messages, then the client final.
#include <cstring>

#include "transport/quic/handshake/handshake.h"
#include "transport/quic/handshake/packet_keys.h"
#include "transport/quic/handshake/wire.h"

namespace qor_quic::handshake {

namespace {

// Must add up exactly what process_client writes, since the buffer check and the length fields
// rely on it. An 11-byte name, 11 bytes of ALPN, no ticket and 50 bytes of parameters give 45 + 20
// + 17 + 54 = 136.
uint64_t client_initial_size(bool has_name, size_t name, size_t alpn, size_t ticket,
                             size_t params) {
    uint64_t n = 45;
    if (has_name) n += 4 + 5 + name;
    n += 4 + 2 + alpn;
    if (ticket) n += 4 + ticket;
    n += 4 + params;
    return n;
}

}  // namespace

// State 0 ignores the input, writes the ClientInitial and moves to 1. The ServerInitial installs
// handshake keys but leaves the state at 1; the server handshake moves it to 2, where tickets are
// taken. Any other pairing of state and message is an error.
uint32_t process_client(context& ctx, const uint8_t* message, uint32_t length, tls::process_state& state) {
    if (ctx.state_ == 0) {
        const size_t name = ctx.server_name_.size(), alpn = ctx.alpn_list_.size();
        const size_t ticket = ctx.resumption_ticket_.size(), params = ctx.local_transport_parameters_.size();
        const uint64_t total = client_initial_size(ctx.has_server_name_, name, alpn, ticket, params);
        // Checked before the first write. Bounding the total also bounds the name, ticket and
        // parameter lengths, so each fits its 16-bit field.
        if (total - 4 > max_message_length || alpn > 0xFFFF - 2 || total > state.buffer_alloc_length)
            return tls::result_error;
        uint8_t* out = state.buffer;
        // Bytes not set below, 6 to 40 and 42, keep this zero.
        std::memset(out, 0, 45);
        out[0] = message_client_initial;
        wire::store24(out + 1, uint32_t(total - 4));
        out[4] = 0x03;
        out[5] = 0x02;
        out[41] = 1;  // one compression method, 0
        wire::store16(out + 43, uint32_t(total - 45));
        uint8_t* e = out + 45;
        if (ctx.has_server_name_) {
            wire::store16(e, 0);
            // Three nested lengths, each counting what follows it: an 11-byte name gives 16, 14
            // and 11.
            wire::store16(e + 2, uint32_t(name + 5));
            wire::store16(e + 4, uint32_t(name + 3));
            e[6] = 0;
            wire::store16(e + 7, uint32_t(name));
            std::memcpy(e + 9, ctx.server_name_.data(), name);
            e += 9 + name;
        }
        wire::store16(e, 16);
        wire::store16(e + 2, uint32_t(alpn + 2));
        wire::store16(e + 4, uint32_t(alpn));
        // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
        if (alpn) std::memcpy(e + 6, ctx.alpn_list_.data(), alpn);
        e += 6 + alpn;
        if (ticket) {
            wire::store16(e, 35);
            wire::store16(e + 2, uint32_t(ticket));
            std::memcpy(e + 4, ctx.resumption_ticket_.data(), ticket);
            e += 4 + ticket;
        }
        wire::store16(e, ctx.transport_parameter_type_);
        wire::store16(e + 2, uint32_t(params));
        if (params) std::memcpy(e + 4, ctx.local_transport_parameters_.data(), params);
        state.buffer_length = state.buffer_total_length = uint32_t(total);
        if (ticket) {
            // Remembered so that the ServerInitial's answer about early data is read only if a
            // ticket was offered.
            ctx.flags_ |= context::flag_ticket;
            state.write_key = tls::key_0rtt;
            state.write_keys[tls::key_0rtt] = derive_packet_key(tls::key_0rtt);
        } else {
            ctx.flags_ &= uint8_t(~context::flag_ticket);
        }
        ctx.state_ = 1;
        return tls::result_data;
    }

    if (ctx.state_ == 1 && message[0] == message_server_initial) {
        // The secret fills bytes 5 to 36, so 37 bytes are enough and the last three are not
        // needed.
        if (length < server_initial_length - 3) return tls::result_error;  // flags and R1
        uint32_t flags = 0;
        if (ctx.ticket_flag()) {
            const bool accepted = message[4] & 0x02;
            state.session_resumed = accepted;
            state.early_data_state = accepted ? 3 : 2;
            flags |= accepted ? tls::result_early_data_accept : tls::result_early_data_reject;
        }
        // Output from this offset on belongs to the handshake keys. After a 136-byte ClientInitial
        // it is 136.
        state.buffer_offset_handshake = state.buffer_total_length;
        state.read_key = state.write_key = tls::key_handshake;
        // Both directions derive their key from the same 32 bytes.
        state.read_keys[tls::key_handshake] = make_packet_key(tls::key_handshake, message + 5);
        state.write_keys[tls::key_handshake] = make_packet_key(tls::key_handshake, message + 5);
        return flags | tls::result_read_key_updated | tls::result_write_key_updated;
    }

    if (ctx.state_ == 1 && message[0] == message_server_handshake) {
        if (length < 40 || !ctx.security_) return tls::result_error;
        // These two lengths are stored low byte first: 0x2C 0x01 is 300. The certificate bytes
        // start at 40 and the extensions follow them.
        const uint32_t k = uint32_t(message[36]) | uint32_t(message[37]) << 8;
        const uint32_t extensions = uint32_t(message[38]) | uint32_t(message[39]) << 8;
        // Summed in 64 bits and checked before either part is read.
        if (uint64_t(40) + k + extensions > length) return tls::result_error;
        const uint8_t* negotiated = nullptr;
        const peer_callbacks& cb = ctx.security_->callbacks;
        bool alpn_seen = false;
        const bool walked = wire::for_each_extension(message + 40 + k, extensions, [&](const wire::extension& e) {
            if (e.type == 16) {
                alpn_seen = true;
                if (e.body_length < 3) return false;
                const uint32_t a = e.body()[2];
                // The name follows a two-byte list length and its own length byte, so a 13-byte
                // body holds at most 10 bytes of name.
                if (a == 0 || a > uint32_t(e.body_length) - 3) return false;
                // The result points into the context's own list, not the message, so it remains
                // usable after the input is gone.
                negotiated = find_alpn(ctx.alpn_list_.data(), ctx.alpn_list_.size(), e.body() + 3, a);
                state.negotiated_alpn = negotiated;
                return negotiated != nullptr;
            }
            if (e.type == ctx.transport_parameter_type_) {
                // A missing callback counts as acceptance. The callback runs during the walk, so
                // the connection may already have received its parameters when a later check fails
                // the handshake.
                return !cb.receive_transport_parameters ||
                       cb.receive_transport_parameters(ctx.connection_, e.body(), e.body_length);
            }
            return true;
        });
        // A list without an ALPN extension walks cleanly, hence the separate flag.
        if (!walked || !alpn_seen) return tls::result_error;
        const uint32_t cflags = ctx.security_->credential_flags;
        if (!(cflags & tls::credential_flag_no_certificate_validation)) {
            if (!certificate_parse_chain(message + 40, k)) return tls::result_error;
            if (!certificate_validate_chain(ctx.server_name_.c_str())) return tls::result_error;
        }
        if (cflags & tls::credential_flag_indicate_certificate_received) {
            if (cb.peer_certificate_received && !cb.peer_certificate_received(ctx.connection_)) {
                state.alert_code = 42;
                return tls::result_error;
            }
        }
        // The first comparison keeps the subtraction in the second from wrapping.
        if (state.buffer_length > state.buffer_alloc_length ||
            state.buffer_alloc_length - state.buffer_length < client_final_length)
            return tls::result_error;
        state.handshake_complete = true;
        // Appended after any output still in the buffer, unlike the ClientInitial, which starts at
        // its front.
        uint8_t* out = state.buffer + state.buffer_length;
        const uint8_t final_message[client_final_length] = {message_client_final, 0, 0, 4, 1, 0, 0, 0};
        std::memcpy(out, final_message, sizeof final_message);
        state.buffer_length += client_final_length;
        state.buffer_total_length += client_final_length;
        // Taken after the client final is counted, so that message still belongs to the handshake
        // keys: with 136 bytes before it, it occupies 136 to 143 and 1-RTT output starts at 144.
        state.buffer_offset_1rtt = state.buffer_total_length;
        state.read_key = state.write_key = tls::key_1rtt;
        // The secret starts at byte 4 here, one earlier than in the ServerInitial.
        state.read_keys[tls::key_1rtt] = make_packet_key(tls::key_1rtt, message + 4);
        state.write_keys[tls::key_1rtt] = make_packet_key(tls::key_1rtt, message + 4);
        ctx.state_ = 2;
        return tls::result_handshake_complete | tls::result_data | tls::result_read_key_updated |
               tls::result_write_key_updated;
    }

    if (ctx.state_ == 2 && message[0] == message_ticket) {
        // The subtraction is unsigned, so a length below 4 wraps to a huge value and is refused
        // too. The state stays at 2, so further tickets can follow.
        if (length - 4 >= max_message_length || !ctx.security_) return tls::result_error;
        const peer_callbacks& cb = ctx.security_->callbacks;
        if (cb.receive_ticket && !cb.receive_ticket(ctx.connection_, message + 4, length - 4))
            return tls::result_error;
        return 0;
    }
    return tls::result_error;
}

}  // namespace qor_quic::handshake
