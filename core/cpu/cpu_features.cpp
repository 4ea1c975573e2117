/*
 * Reads the processor's abilities from CPUID on x86, or takes them as given on arm64, and turns
 * them into feature flags. features() is the masked view, worked out on the first call and kept;
 * detect() and supported() ask the processor at each call and know nothing of the mask. The flags
 * build up in tiers: avx512 is considered only after every avx2 condition has held.
 */
#include "core/cpu/cpu_features.h"

#include <cerrno>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vyn::cpu {

uint32_t detect() {
    uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0 || a < 1) return 0;
    const unsigned max_leaf = a;
    __cpuid(1, a, b, c, d);
    const bool has_sse41 = (c >> 19) & 1;
    const bool has_fma = (c >> 12) & 1;
    const bool has_osxsave = (c >> 27) & 1;
    if (has_sse41) f |= sse41 | vector_unit;
    // Leaf 7 may be read only if the processor has it, and xgetbv is an invalid instruction unless
    // the system has set OSXSAVE, so both are tested before the block.
    if (max_leaf >= 7 && has_osxsave && has_fma) {
        unsigned xlo, xhi;
        __asm__("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0));
        // Bits 1 and 2 of XCR0 say that the system saves the xmm and ymm registers; without both,
        // AVX code would lose its registers at a thread switch.
        const bool ymm_enabled = (xlo & 6) == 6;
        // Overwrites a to d with leaf 7, which is why the leaf 1 bits were copied out above.
        __cpuid_count(7, 0, a, b, c, d);
        const bool has_avx2 = (b >> 5) & 1, has_bmi1 = (b >> 3) & 1, has_bmi2 = (b >> 8) & 1;
        unsigned ea, eb, ec, ed;
        __cpuid(0x80000001, ea, eb, ec, ed);
        const bool has_lzcnt = (ec >> 5) & 1;
        if (ymm_enabled && has_avx2 && has_bmi1 && has_bmi2 && has_lzcnt) {
            f |= avx2;
            // Opmask, upper halves of zmm0-15 and zmm16-31 all saved by the OS.
            const bool zmm_enabled = (xlo & 0xE6) == 0xE6;
            const bool has_f = (b >> 16) & 1, has_dq = (b >> 17) & 1, has_bw = (b >> 30) & 1,
                       has_vl = (b >> 31) & 1, has_vbmi = (c >> 1) & 1, has_vbmi2 = (c >> 6) & 1;
            if (zmm_enabled && has_f && has_dq && has_bw && has_vl && has_vbmi && has_vbmi2) f |= avx512;
        }
    }
#elif defined(__aarch64__)
    f |= neon | vector_unit;
#endif
    return f;
}

uint32_t apply_mask(uint32_t detected, const char* text) {
    if (!text || !*text) return detected;
    char* end = nullptr;
    errno = 0;
    const unsigned long long mask = std::strtoull(text, &end, 0);
    // The number must run to the end of the text: "0x3" is mask 3 and keeps at most sse41 and
    // avx2, while "3x" stops at the x and changes nothing. Masking can only remove features, never
    // add them.
    if (*end != '\0' || errno == ERANGE || text[0] == '-') return detected;
    return detected & static_cast<uint32_t>(mask);
}

uint32_t features() {
    // Initialised once, even with several threads calling, so changing the variable later has no
    // effect.
    static const uint32_t value = [] {
        return apply_mask(detect(), std::getenv("VYN_CPU_MASK"));
    }();
    return value;
}

bool supported() {
#if defined(__aarch64__)
    return true;
#elif defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0 || a < 1) return false;
    __cpuid(1, a, b, c, d);
    return (c >> 19) & 1;
#else
    return false;
#endif
}

}  // namespace vyn::cpu
