/*
 * Fills the AVX-512 table from the default pair loops, compiled separately here.
 */
#include "convert/rgb_uyvy_kernels_impl.h"

namespace vyn::convert {

rgb_uyvy_kernels rgb_uyvy_kernels_avx512() { return rgb_uyvy::table(); }

}  // namespace vyn::convert
