// The server's first look at a ClientInitial, before any connection exists:
// the server name, the offered protocols and the transport parameters.
#include "transport/quic/handshake/handshake.h"
#include "transport/quic/handshake/wire.h"

namespace qor_quic::handshake {

// The type is byte 0, the body length bytes 1 to 3, the extension list's length bytes 43 and 44,
// and the list starts at 45. A false return can leave `out` partly filled.
bool read_client_initial(const uint8_t* message, size_t length, uint16_t transport_parameter_type,
                         client_initial_info& out) {
    out = client_initial_info{};
    if (length < 45 || message[0] != message_client_initial) return false;
    const uint32_t body = wire::load24(message + 1);
    // The body length excludes the 4 header bytes: a body of 100 needs 104 bytes of input, and
    // anything after them is ignored. Requiring 45 here also keeps the subtraction below from
    // wrapping.
    if (body > max_message_length || body + 4 > length || body + 4 < 45) return false;
    const uint16_t list_length = wire::load16(message + 43);
    if (list_length > body + 4 - 45) return false;
    return wire::for_each_extension(message + 45, list_length, [&](const wire::extension& e) {
        switch (e.type) {
            case 0: {
                // Five bytes precede the name: list length, entry type and name length. Only the
                // last is used.
                if (e.body_length < 5) return false;
                const uint16_t n = wire::load16(e.body() + 3);
                if (n > e.body_length - 5) return false;
                out.server_name.assign(reinterpret_cast<const char*>(e.body() + 5), n);
                return true;
            }
            case 16: {
                if (e.body_length < 2) return false;
                const uint16_t n = wire::load16(e.body());
                if (n > e.body_length - 2) return false;
                out.alpn_list = e.body() + 2;
                out.alpn_list_length = n;
                return true;
            }
            case 35: out.has_ticket = true; return true;
            default:
                // The type is a run-time value, so it cannot be a case label. Other unknown
                // extensions are skipped.
                if (e.type == transport_parameter_type) {
                    out.transport_parameters = e.body();
                    out.transport_parameters_length = e.body_length;
                    out.has_transport_parameters = true;
                }
                return true;
        }
    });
}

}  // namespace qor_quic::handshake
