/*
 * The library's C interface: live video, audio and metadata over IP.
 *
 * Everything here is plain C (C99 or later, or C++). Handles are opaque
 * pointers; creates return NULL on failure, other calls return bool, counts,
 * pointers or frame types.
 */
#ifndef VYN_H
#define VYN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define VYN_EXPORT __declspec(dllexport)
#else
#define VYN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Library lifetime and version ------------------------------------ */

/* Optional: keeps the library's process context alive until the matching
 * VYNlib_destroy. Returns false, counting nothing, on an unsupported CPU. */
VYN_EXPORT bool VYNlib_initialize(void);
VYN_EXPORT void VYNlib_destroy(void);
/* "VYN SDK LINUX hh:mm:ss Mon d yyyy 6.3.0.2"; the pointer never changes. */
VYN_EXPORT const char* VYNlib_version(void);
/* x86-64: true when the processor has SSE4.1; arm64: always true. */
VYN_EXPORT bool VYNlib_is_supported_CPU(void);

/* ---- Public records and enumerations ---------------------------------- */

/* ---- Utility exports ---------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* VYN_H */
