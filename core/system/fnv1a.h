#pragma once
// 32-bit FNV-1a; pass fnv1a32_offset_basis as the start for the standard hash.
#include <cstdint>

inline constexpr uint32_t fnv1a32_offset_basis = 2166136261u;

// A length of 0 or less returns the start value.
uint32_t fnv1a32(const void* bytes, int64_t length, uint32_t start);
uint32_t fnv1a32(const char* text, uint32_t start);
