#pragma once
// How a message is lowered to an older receiver's version: the version word
// and typed-header size of the copy that receiver gets. The payload never
// changes; a message with no lowered form is not sent to that receiver.
#include <cstdint>

namespace vyn::protocol {

struct lowered_form {
    bool exists = false;
    std::uint16_t version = 0;      // without bit 15
    std::uint32_t typed_size = 0;   // a prefix of the message's typed header
};

// `version` is the message's (bit 15 ignored); `receiver` the receiver's
// version for the message's type.
lowered_form lower_to(std::uint16_t type, std::uint16_t version, std::uint32_t typed_size, int receiver);

}  // namespace vyn::protocol
