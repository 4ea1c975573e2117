// Library lifetime, version and processor check.
#include "core/context/library_lifetime.h"
#include "core/cpu/cpu_features.h"
#include "core/version.h"
#include "vyn.h"

extern "C" {

// The processor check runs first and its answer is passed in, so library_initialize decides what
// an unsupported processor means. VYNlib_is_supported_CPU reports the same check.
VYN_EXPORT bool VYNlib_initialize(void) { return vyn::library_initialize(vyn::cpu::supported()); }

VYN_EXPORT void VYNlib_destroy(void) { vyn::library_destroy(); }

VYN_EXPORT const char* VYNlib_version(void) { return vyn::version_text(); }

VYN_EXPORT bool VYNlib_is_supported_CPU(void) { return vyn::cpu::supported(); }

}
