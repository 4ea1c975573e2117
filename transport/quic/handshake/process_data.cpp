/*
 * Feeds handshake bytes to the client or server side one whole message at a time, and holds
 * context creation and protocol-list matching. process_data takes length as the bytes on hand and
 * returns it as the bytes used; the caller keeps the rest for the next call. It also leaves a
 * pointer to the state in the context, so the state must still exist when get_negotiated_alpn
 * reads it.
 */
#include <sys/random.h>

#include <cstring>
#include <new>

#include "transport/quic/handshake/handshake.h"
#include "transport/quic/handshake/wire.h"

namespace qor_quic::handshake {

uint32_t process_server(context& ctx, const uint8_t* message, uint32_t length, tls::process_state& state);
uint32_t process_client(context& ctx, const uint8_t* message, uint32_t length, tls::process_state& state);

void system_random(uint8_t* out, size_t length) {
    while (length > 0) {
        // getrandom may deliver fewer bytes than asked, hence the loop over what is left.
        const ssize_t n = getrandom(out, length, 0);
        if (n <= 0) continue;  // interrupted: the call never fails otherwise
        out += n;
        length -= size_t(n);
    }
}

status create_context(const context_config& config, std::unique_ptr<context>& out) {
    out.reset();
    if (config.server_name && config.server_name->size() >= 65536) return status::invalid_parameter;
    std::unique_ptr<context> ctx(new (std::nothrow) context);
    if (!ctx) return status::out_of_memory;
    ctx->flags_ = config.is_server ? context::flag_server : 0;
    ctx->transport_parameter_type_ = config.transport_parameter_type;
    ctx->security_ = config.security;
    ctx->connection_ = config.connection;
    ctx->alpn_list_ = config.alpn_list;
    if (config.server_name) {
        ctx->server_name_ = *config.server_name;
        ctx->has_server_name_ = true;
    }
    ctx->resumption_ticket_ = config.resumption_ticket;
    ctx->local_transport_parameters_ = config.local_transport_parameters;
    ctx->random_ = config.random ? config.random : random_source(system_random);
    out = std::move(ctx);
    return status::success;
}

uint32_t process_data(context& ctx, tls::data_type type, const uint8_t* input, uint32_t& length,
                      tls::process_state& state) {
    ctx.process_state_ = &state;
    if (type == tls::data_type::ticket) {
        const uint32_t n = length;
        length = 0;
        if (!ctx.is_server() || n > max_message_length) return tls::result_error;
        // The first test keeps the subtraction from wrapping. With 100 bytes allocated and 60
        // used, a 36-byte ticket just fits and 37 bytes are refused.
        if (state.buffer_length > state.buffer_alloc_length ||
            uint64_t(n) + 4 > uint64_t(state.buffer_alloc_length - state.buffer_length))
            return tls::result_error;
        uint8_t* out = state.buffer + state.buffer_length;
        out[0] = message_ticket;
        wire::store24(out + 1, n);
        if (n) std::memcpy(out + 4, input, n);
        state.buffer_length += n + 4;
        state.buffer_total_length += n + 4;
        // process_server handles only states 0 and 4, so in state 5 it answers any message with an
        // error.
        ctx.state_ = 5;
        return tls::result_data;
    }

    const uint32_t available = length;
    length = 0;
    // A client opens the handshake, so its first call comes without input.
    const bool starting = !ctx.is_server() && ctx.state_ == 0 && available == 0;
    if (starting) return process_client(ctx, input, 0, state);
    if (available < 4) return 0;
    // With 50 bytes on hand and a body of 60 nothing is used; once there are 70, 64 are used and 6
    // stay for the next call.
    const uint32_t body = wire::load24(input + 1);
    if (body > max_message_length) return tls::result_error;
    if (available - 4 < body) return 0;  // not whole yet

    const uint32_t flags = ctx.is_server() ? process_server(ctx, input, body + 4, state)
                                           : process_client(ctx, input, body + 4, state);
    if (!(flags & tls::result_error)) length = body + 4;
    return flags;
}

status get_negotiated_alpn(const context& ctx, uint8_t* buffer, uint32_t* length) {
    if (!buffer || !length) return status::invalid_parameter;
    const tls::process_state* state = ctx.process_state_;
    const uint8_t* entry = state ? state->negotiated_alpn : nullptr;
    if (!entry || entry[0] == 0) return status::invalid_state;
    // The needed size is stored before the check, so a caller whose buffer is too small learns it.
    const uint32_t offered = *length;
    *length = entry[0];
    if (offered < entry[0]) return status::buffer_too_small;
    std::memcpy(buffer, entry + 1, entry[0]);
    return status::success;
}

// Returns the entry's length byte, not its text, as negotiated_alpn expects. In the list 2 h 3 2 h
// q, a search for hq returns list + 3. A zero or overlong entry ends the search.
const uint8_t* find_alpn(const uint8_t* list, size_t list_length, const uint8_t* protocol, size_t length) {
    for (size_t j = 0; j < list_length;) {
        const size_t m = list[j];
        if (m == 0 || m > list_length - j - 1) return nullptr;
        if (m == length && std::memcmp(list + j + 1, protocol, length) == 0) return list + j;
        j += 1 + m;
    }
    return nullptr;
}

// The order of the offered list decides, but the result points into ours and lives only as long as
// that.
const uint8_t* select_alpn(const uint8_t* ours, size_t ours_length, const uint8_t* offered, size_t offered_length) {
    for (size_t i = 0; i < offered_length;) {
        const size_t n = offered[i];
        if (n == 0 || n > offered_length - i - 1) return nullptr;
        if (const uint8_t* found = find_alpn(ours, ours_length, offered + i + 1, n)) return found;
        i += 1 + n;
    }
    return nullptr;
}

}  // namespace qor_quic::handshake
