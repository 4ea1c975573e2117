/*
 * Instantiates the table with avx512_rows, 64 pixels a step.
 */
#include "convert/yuv_rgb_rows_avx512.h"

namespace vyn::convert {

yuv_rgb_kernels yuv_rgb_kernels_avx512() { return yuv_rgb::table<avx512_rows>(); }

}  // namespace vyn::convert
