/*
 * Tells whether a pack holds a message its kind can use and, if it owns its messages, drops one
 * reference per filled slot of that kind on destruction.
 */
#include "core/messages/buffer_pack.h"

namespace vyn::reference {

void buffer_pack::reset(std::uint16_t k, bool o) noexcept {
    kind = k;
    owns = o;
    for (auto& s : slots) s = nullptr;
}

bool buffer_pack::valid() const noexcept {
    if (kind == 1 || kind == 2) return slots[0] != nullptr;
    if (kind == 0) return slots[0] || slots[1] || slots[2] || slots[3];
    return false;
}

buffer_pack::~buffer_pack() {
    if (!owns) return;
    int used = kind == 0 ? 4 : 1;
    for (int i = 0; i < used; ++i)
        if (slots[i] != nullptr) slots[i]->release();
}

}  // namespace vyn::reference
