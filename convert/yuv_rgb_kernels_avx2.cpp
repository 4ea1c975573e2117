/*
 * Instantiates the table with the default scalar_rows, not with avx2_rows.
 */
#include "convert/yuv_rgb_kernels_impl.h"

namespace vyn::convert {

yuv_rgb_kernels yuv_rgb_kernels_avx2() { return yuv_rgb::table(); }

}  // namespace vyn::convert
