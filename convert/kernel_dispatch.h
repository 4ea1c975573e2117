#pragma once
// One table of function pointers per kernel family, filled once from the
// processor's features: each family builds its table once portable and once
// per instruction set (files *_sse41.cpp, *_avx2.cpp, *_avx512.cpp), and this
// picks the widest build that the processor has and the mask allows.
#include <cstdint>

#include "core/cpu/cpu_features.h"

namespace vyn::convert {

template <class Table>
struct family_builds {
    Table (*portable)();
    Table (*sse41)();
    Table (*avx2)();
    Table (*avx512)();
};

// The build for the features in mask that this processor has; a mask of 0
// gives the portable build.
template <class Table>
Table pick_build(uint32_t mask, const family_builds<Table>& b) {
    const uint32_t have = cpu::detect() & mask;
    if ((have & cpu::avx512) && b.avx512) return b.avx512();
    if ((have & cpu::avx2) && b.avx2) return b.avx2();
    if ((have & cpu::sse41) && b.sse41) return b.sse41();
    return b.portable();
}

}  // namespace vyn::convert
