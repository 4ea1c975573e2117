/*
 * Builds the RGB to packed 4:4:4 kernel table from simd_444_rows stepping in lane32_avx2 vectors.
 */
#include "convert/rgb_yuv444_rows_simd.h"

namespace vyn::convert {

rgb_yuv444_kernels rgb_yuv444_kernels_avx2() { return rgb_yuv444::table<simd_444_rows<lane32_avx2>>(); }

}  // namespace vyn::convert
