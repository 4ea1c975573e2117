/*
 * Fills the SSE4.1 table with explicit 32-bit-lane vector loops; scalar pairs finish each run.
 */
#include "convert/rgb_uyva_601_kernels_impl.h"
#include "convert/rgb_uyvy_rows_simd.h"

namespace vyn::convert {

rgb_uyva_601_kernels rgb_uyva_601_kernels_sse41() { return rgb_uyva_601::table<simd_uyvy_pairs<lane32_sse41>>(); }

}  // namespace vyn::convert
