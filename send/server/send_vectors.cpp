#include "send/server/send_vectors.h"

namespace vyn::reference::send {

void cut_send_vectors(const std::vector<gather_piece>& pieces, std::uint64_t skip, std::size_t entry_bytes,
                      std::size_t max_entries, std::vector<iovec>& out) {
    out.clear();
    for (const auto& p : pieces) {
        if (out.size() == max_entries) return;
        if (skip >= p.size) {
            skip -= p.size;
            continue;
        }
        const auto* base = static_cast<const std::uint8_t*>(p.data) + skip;
        std::size_t left = p.size - skip;
        skip = 0;
        while (left > 0 && out.size() < max_entries) {
            const std::size_t n = left < entry_bytes ? left : entry_bytes;
            out.push_back({const_cast<std::uint8_t*>(base), n});
            base += n;
            left -= n;
        }
    }
}

}  // namespace vyn::reference::send
