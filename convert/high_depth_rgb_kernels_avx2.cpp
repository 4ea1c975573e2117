/*
 * Builds the AVX2 table by running the family's walks over avx2_rows.
 */
#include "convert/high_depth_rgb_kernels_impl.h"
#include "convert/yuv_rgb_rows_avx2.h"

namespace vyn::convert {

high_depth_rgb_kernels high_depth_rgb_kernels_avx2() { return high_depth_rgb::table<avx2_rows>(); }

}  // namespace vyn::convert
