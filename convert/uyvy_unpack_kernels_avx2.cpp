/*
 * Hands out the unpacking table with its default plain rows, built for AVX2.
 */
#include "convert/uyvy_unpack_kernels_impl.h"

namespace vyn::convert {

uyvy_unpack_kernels uyvy_unpack_kernels_avx2() { return uyvy_unpack::table(); }

}  // namespace vyn::convert
