/*
 * Copies the pattern to a local before writing, so it may lie inside the range, then stores whole
 * blocks and the tail.
 */
#include "platform/memory/fill_pattern16.h"

#include <cstdint>
#include <cstring>

namespace vyn::platform {

void fill_pattern16(void* dst, const void* pattern16, size_t len) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    uint8_t p[16];
    std::memcpy(p, pattern16, 16);
    size_t at = 0;
    for (; at + 16 <= len; at += 16) std::memcpy(d + at, p, 16);
    std::memcpy(d + at, p, len - at);
}

}  // namespace vyn::platform
