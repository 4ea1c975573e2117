#pragma once
// 64-bit FNV-1a, continuing from a start value, so hashes chain: the hash
// of b started from the hash of a equals the hash of a and b joined.
#include <cstddef>
#include <cstdint>

inline constexpr uint64_t fnv1a64_offset_basis = 0xcbf29ce484222325ull;

inline uint64_t fnv1a64(const void* bytes, long long length, uint64_t start) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint64_t h = start;
    for (long long i = 0; i < length; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

inline uint64_t fnv1a64(const char* text, uint64_t start) {
    uint64_t h = start;
    for (; text && *text; ++text) h = (h ^ static_cast<unsigned char>(*text)) * 0x100000001b3ull;
    return h;
}
