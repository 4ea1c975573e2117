#include "platform/compiler/avx512_intrinsics.h"

#include "convert/yuv_rgb_rows_avx2.h"

namespace vyn::convert {

yuv_rgb_kernels yuv_rgb_kernels_avx512() { return yuv_rgb::table<avx2_rows>(); }

}  // namespace vyn::convert
