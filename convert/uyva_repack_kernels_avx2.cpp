/*
 * Hands out the repack table with its default plain rows, built for AVX2.
 */
#include "convert/uyva_repack_kernels_impl.h"

namespace vyn::convert {

uyva_repack_kernels uyva_repack_kernels_avx2() { return uyva_repack::table(); }

}  // namespace vyn::convert
