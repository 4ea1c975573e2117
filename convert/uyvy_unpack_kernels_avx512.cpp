#include "platform/compiler/avx512_intrinsics.h"

#include "convert/uyvy_unpack_kernels_impl.h"

namespace vyn::convert {

uyvy_unpack_kernels uyvy_unpack_kernels_avx512() { return uyvy_unpack::table(); }

}  // namespace vyn::convert
