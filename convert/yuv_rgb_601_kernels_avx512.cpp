/*
 * Instantiates the BT.601 table with 512-bit rows, whose leftover pixels fall to avx2_rows.
 */
#include "convert/yuv_rgb_601_kernels_impl.h"
#include "convert/yuv_rgb_rows_avx512.h"

namespace vyn::convert {

yuv_rgb_601_kernels yuv_rgb_601_kernels_avx512() { return yuv_rgb_601::table<avx512_rows>(); }

}  // namespace vyn::convert
