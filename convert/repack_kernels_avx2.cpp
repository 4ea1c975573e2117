/*
 * Gives the AVX2 table, built from the default scalar_rows loops.
 */
#include "convert/repack_kernels_impl.h"

namespace vyn::convert {

repack_kernels repack_kernels_avx2() { return repack::table(); }

}  // namespace vyn::convert
