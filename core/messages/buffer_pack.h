#pragma once
// The group of messages the sender hands to its fan-out for one frame.
// Video: slots 0/1 full quality (key frame / other), 2/3 proxy (key frame /
// other). Audio and metadata: slot 0.
#include <cstdint>

#include "core/messages/stream_buffer.h"

namespace vyn::reference {

class buffer_pack {
public:
    buffer_pack() = default;
    buffer_pack(const buffer_pack&) = delete;
    buffer_pack& operator=(const buffer_pack&) = delete;
    ~buffer_pack();

    // Sets kind and owns and empties the slots without releasing them.
    void reset(std::uint16_t kind, bool owns) noexcept;
    bool valid() const noexcept;

    std::uint16_t kind = 0;
    bool owns = true;
    stream_buffer* slots[4] = {nullptr, nullptr, nullptr, nullptr};
};

}  // namespace vyn::reference
