/*
 * Hashes a byte range or a zero-terminated text, XORing each byte in before multiplying; null
 * input gives back the start value.
 */
#include "core/system/fnv1a.h"

uint32_t fnv1a32(const void* bytes, int64_t length, uint32_t start) {
    uint32_t h = start;
    const auto* b = static_cast<const uint8_t*>(bytes);
    for (int64_t i = 0; b && i < length; ++i) h = (h ^ b[i]) * 16777619u;
    return h;
}

uint32_t fnv1a32(const char* text, uint32_t start) {
    uint32_t h = start;
    for (const char* p = text; p && *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
    return h;
}
