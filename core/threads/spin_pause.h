#pragma once
// One pause of a spin-wait: tells the processor (and a hypervisor) that this
// thread only polls, so a sibling thread gets the core's resources meanwhile.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
