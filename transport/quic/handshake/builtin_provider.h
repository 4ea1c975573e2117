#pragma once
// The built-in handshake as the QUIC layer's provider.
#include "platform/quic/tls_provider.h"

namespace qor_quic::handshake {

// One instance serves every registration.
const tls::provider& builtin_provider();

}  // namespace qor_quic::handshake
