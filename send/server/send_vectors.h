#pragma once
// The I/O vectors of one sendmsg call for what is left of a message: every
// byte after the first `skip`, in entries of at most `entry_bytes`, and at
// most `max_entries` of them (the rest goes in the next call).
#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "core/messages/stream_buffer.h"

namespace vyn::reference::send {

void cut_send_vectors(const std::vector<gather_piece>& pieces, std::uint64_t skip, std::size_t entry_bytes,
                      std::size_t max_entries, std::vector<iovec>& out);

}  // namespace vyn::reference::send
