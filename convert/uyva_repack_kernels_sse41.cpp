/*
 * Hands out the repack table with shuffle rows replacing the plain ones.
 */
#include "convert/uyva_repack_kernels_impl.h"
#include "convert/uyvy_444_rows_ssse3.h"

namespace vyn::convert {

uyva_repack_kernels uyva_repack_kernels_sse41() { return uyva_repack::table<ssse3_444_rows>(); }

}  // namespace vyn::convert
