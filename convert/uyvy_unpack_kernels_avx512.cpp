/*
 * Hands out the unpacking table for AVX-512, its `yuva` member using the 128-bit shuffle rows.
 */
#include "platform/compiler/avx512_intrinsics.h"

#include "convert/uyvy_unpack_kernels_impl.h"
#include "convert/uyvy_444_rows_ssse3.h"

namespace vyn::convert {

uyvy_unpack_kernels uyvy_unpack_kernels_avx512() { return uyvy_unpack::table<ssse3_444_rows>(); }

}  // namespace vyn::convert
