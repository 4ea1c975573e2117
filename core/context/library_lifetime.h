#pragma once
// The counted pair VYNlib_initialize / VYNlib_destroy: from the first
// initialise until the destroy that brings the count back to 0 the library
// keeps one holder of the context of its own.
#include <cstdint>

namespace vyn {

// Counts one call and makes the holder on the change from 0 to 1. False,
// counting nothing, when the processor check fails.
bool library_initialize(bool processor_supported);
// Uncounts one call (nothing at 0) and drops the holder on the change from 1 to 0.
void library_destroy();
uint32_t library_initialize_count();

}  // namespace vyn
