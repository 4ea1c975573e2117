/*
 * Instantiates the table with sse41_rows, 16 pixels a step.
 */
#include "convert/yuv_rgb_rows_sse41.h"

namespace vyn::convert {

yuv_rgb_kernels yuv_rgb_kernels_sse41() { return yuv_rgb::table<sse41_rows>(); }

}  // namespace vyn::convert
