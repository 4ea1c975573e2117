#pragma once
// The two pools that live for the whole process: one for stream message
// objects and one for the sender's send-queue entries.
#include "core/memory/block_pool.h"

namespace Processing::VYN::Plugins::Lib::memory {

block_pool& message_pool();
block_pool& queue_entry_pool();

}  // namespace Processing::VYN::Plugins::Lib::memory
