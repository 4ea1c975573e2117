#include "core/memory/process_pools.h"

namespace Processing::VYN::Plugins::Lib::memory {

// Built on first use (at the latest by the initialisers below, at load) so
// that no static of another file can reach them before they exist, and never
// destroyed: threads of senders and receivers an application leaves open at
// exit still take and give back blocks while the exit handlers run.
block_pool& message_pool() {
    static block_pool& pool = *new block_pool;
    return pool;
}

block_pool& queue_entry_pool() {
    static block_pool& pool = *new block_pool;
    return pool;
}

namespace {
const bool pools_ready = (message_pool(), queue_entry_pool(), true);
}

}  // namespace Processing::VYN::Plugins::Lib::memory
