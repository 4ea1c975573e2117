#include "convert/rgb_yuv444_kernels_impl.h"

namespace vyn::convert {

rgb_yuv444_kernels rgb_yuv444_kernels_sse41() { return rgb_yuv444::table(); }

}  // namespace vyn::convert
