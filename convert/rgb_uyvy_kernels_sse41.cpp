/*
 * Fills the SSE4.1 table with vector pair loops over 32-bit lanes.
 */
#include "convert/rgb_uyvy_rows_simd.h"

namespace vyn::convert {

rgb_uyvy_kernels rgb_uyvy_kernels_sse41() { return rgb_uyvy::table<simd_uyvy_pairs<lane32_sse41>>(); }

}  // namespace vyn::convert
