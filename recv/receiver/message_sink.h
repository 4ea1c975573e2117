#pragma once
// Where a connection hands each received stream message: the native
// receiver's dispatcher. A null message tells that the connection ended.
namespace vyn::reference {
class stream_buffer;
}

namespace vyn::reference::recv {

// How a message arrived.
enum receive_mode : int {
    receive_single_tcp = 0,
    receive_udp_unicast = 1,
    receive_udp_multicast = 2,
    receive_multi_tcp = 3,
    receive_quic = 4,
};

class message_sink {
public:
    virtual ~message_sink() = default;
    // The caller keeps its reference to the message and releases it after.
    virtual void on_message(stream_buffer* message, int mode) = 0;
};

}  // namespace vyn::reference::recv
