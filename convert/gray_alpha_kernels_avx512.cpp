/*
 * Builds the AVX-512 table from 256-bit lanes, eight pixels a step.
 */
#include "platform/compiler/avx512_intrinsics.h"

#include "convert/gray_alpha_rows_simd.h"

namespace vyn::convert {

gray_alpha_kernels gray_alpha_kernels_avx512() { return gray_alpha::table<simd_rows<lane32_avx2>>(); }

}  // namespace vyn::convert
