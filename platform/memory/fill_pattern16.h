#pragma once
// Fills a range with a repeated 16-byte pattern, as some C libraries offer and
// Linux's does not: byte i of the range is pattern[i % 16], so a length that is
// not a multiple of 16 ends with the pattern's first bytes.
#include <cstddef>

namespace vyn::platform {

void fill_pattern16(void* dst, const void* pattern16, size_t len);

}  // namespace vyn::platform
