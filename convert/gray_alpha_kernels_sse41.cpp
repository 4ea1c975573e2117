/*
 * Builds the SSE4.1 table from 128-bit lanes, four pixels a step.
 */
#include "convert/gray_alpha_rows_simd.h"

namespace vyn::convert {

gray_alpha_kernels gray_alpha_kernels_sse41() { return gray_alpha::table<simd_rows<lane32_sse41>>(); }

}  // namespace vyn::convert
