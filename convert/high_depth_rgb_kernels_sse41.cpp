/*
 * Builds the SSE4.1 table by running the family's walks over sse41_rows.
 */
#include "convert/high_depth_rgb_kernels_impl.h"
#include "convert/yuv_rgb_rows_sse41.h"

namespace vyn::convert {

high_depth_rgb_kernels high_depth_rgb_kernels_sse41() { return high_depth_rgb::table<sse41_rows>(); }

}  // namespace vyn::convert
