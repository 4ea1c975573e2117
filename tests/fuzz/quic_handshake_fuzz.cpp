// libFuzzer target: any bytes as the CRYPTO stream a handshake receives. The
// first byte picks the receiving end: a server, a client that has sent its
// ClientInitial, or one that has also taken a ServerInitial. The rest is fed
// as a peer would, message after message, and also read as a ClientInitial.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "transport/quic/handshake/handshake.h"
#include "tests/fuzz/stays_on_this_machine.h"

using namespace qor_quic;
using namespace qor_quic::handshake;

namespace {

bool accept_bytes(void*, const uint8_t*, uint32_t) { return true; }
bool accept_peer(void*) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int mode = data[0] % 3;
    ++data;
    --size;

    client_initial_info info;
    read_client_initial(data, size, transport_parameters_v1, info);

    credential_config credential;
    credential.type = mode == 0 ? tls::credential_type_server_without_certificate : tls::credential_type_none;
    credential.flags = mode == 0 ? 0x54 : 0x51;  // the client checks the certificate list too
    std::unique_ptr<security_config> security;
    peer_callbacks callbacks{accept_bytes, accept_bytes, accept_peer};
    if (failed(create_security_config(credential, 0, callbacks, security))) return 0;
    context_config config;
    config.is_server = mode == 0;
    config.alpn_list = {10, 'V', 'Y', 'N', '_', 'S', 'D', 'K', '_', 'v', '5'};
    config.security = security.get();
    config.server_name = std::string("10.0.0.2");
    config.local_transport_parameters = {1, 2, 3};
    config.random = [](uint8_t* out, size_t n) { std::memset(out, 0x5A, n); };
    std::unique_ptr<context> ctx;
    if (failed(create_context(config, ctx))) return 0;

    std::vector<uint8_t> buffer(4096);
    tls::process_state state;
    state.buffer = buffer.data();
    state.buffer_alloc_length = uint32_t(buffer.size());
    uint32_t length = 0;
    if (mode != 0) process_data(*ctx, tls::data_type::crypto, nullptr, length, state);
    if (mode == 2) {
        uint8_t server_initial[40] = {3, 0, 0, 36};
        length = sizeof server_initial;
        process_data(*ctx, tls::data_type::crypto, server_initial, length, state);
    }
    // Exactly the input's bytes, so that a read past them is caught.
    std::vector<uint8_t> input(data, data + size);
    size_t at = 0;
    while (at < input.size()) {
        length = uint32_t(input.size() - at);
        const uint32_t flags = process_data(*ctx, tls::data_type::crypto, input.data() + at, length, state);
        if ((flags & tls::result_error) || length == 0) break;
        at += length;
    }
    return 0;
}
