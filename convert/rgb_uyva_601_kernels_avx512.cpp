/*
 * Fills the AVX-512 table from the same default loops, compiled separately in this unit.
 */
#include "platform/compiler/avx512_intrinsics.h"

#include "convert/rgb_uyva_601_kernels_impl.h"

namespace vyn::convert {

rgb_uyva_601_kernels rgb_uyva_601_kernels_avx512() { return rgb_uyva_601::table(); }

}  // namespace vyn::convert
