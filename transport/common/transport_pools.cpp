#include "transport/common/transport_pools.h"

namespace vyn::transport::pools {

// Function-local statics: made on first use, destroyed at unload after every
// user has gone.
block_pool& udp_receive_buffers() { static block_pool p; return p; }
block_pool& udp_groups() { static block_pool p; return p; }
block_pool& udp_messages() { static block_pool p; return p; }
block_pool& mtcp_packets() { static block_pool p; return p; }
block_pool& mtcp_messages() { static block_pool p; return p; }
block_pool& mtcp_wraps() { static block_pool p; return p; }
block_pool& mtcp_receive_buffers() { static block_pool p; return p; }

}  // namespace vyn::transport::pools
