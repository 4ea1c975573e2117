/*
 * Fills the AVX2 table by compiling the shared scalar-style loops here, with internal linkage.
 */
#include "convert/rgb_uyva_601_kernels_impl.h"

namespace vyn::convert {

rgb_uyva_601_kernels rgb_uyva_601_kernels_avx2() { return rgb_uyva_601::table(); }

}  // namespace vyn::convert
