#pragma once
// Processor features, read once. Kernel families fill their function tables
// from these flags; tests pass smaller masks to reach every path.
#include <cstdint>

namespace vyn::cpu {

enum feature : uint32_t {
    sse41 = 1u << 0,
    avx2 = 1u << 1,  // with FMA, BMI1/2 and LZCNT
    neon = 1u << 2,
    // The Tavicor engines test bit 3 for "vector unit present".
    vector_unit = 1u << 3,
    // AVX-512 F, BW, DQ, VL, VBMI and VBMI2 with the OS saving the mask and
    // upper registers; implies avx2.
    avx512 = 1u << 4,
};

// The features of this processor, restricted by the environment variable
// VYN_CPU_MASK (a number) when set, so a whole run can be forced portable.
uint32_t features();

// What the processor reports, without the mask.
uint32_t detect();

// detected restricted by a VYN_CPU_MASK text. Only a whole number (decimal, 0x hex or 0 octal)
// restricts: an empty or malformed text leaves the features as detected.
uint32_t apply_mask(uint32_t detected, const char* text);

// True on arm64; on x86-64 exactly when CPUID reports SSE4.1.
bool supported();

}  // namespace vyn::cpu
