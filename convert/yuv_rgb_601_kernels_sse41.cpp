/*
 * Instantiates the BT.601 table with 128-bit rows, whose leftover pixels fall to scalar_rows.
 */
#include "convert/yuv_rgb_601_kernels_impl.h"
#include "convert/yuv_rgb_rows_sse41.h"

namespace vyn::convert {

yuv_rgb_601_kernels yuv_rgb_601_kernels_sse41() { return yuv_rgb_601::table<sse41_rows>(); }

}  // namespace vyn::convert
