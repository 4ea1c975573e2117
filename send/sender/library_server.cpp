#include "send/sender/server_port.h"

namespace vyn::reference::send {

// The library's own TCP server joins here; until then senders cannot be
// made without a factory of the caller's.
const server_factory& library_server_factory() {
    static const server_factory none;
    return none;
}

}  // namespace vyn::reference::send
