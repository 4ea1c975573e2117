#pragma once
// The server's QUIC packetizer, kept behind a name of its own so that the
// server's header need not carry the QUIC transport's.
#include "transport/quic/send.h"

namespace vyn::reference::send {

struct quic_framer {
    VYN_quic::send_type::packetize_type packetize;
};

}  // namespace vyn::reference::send
