/*
 * Gives the AVX-512 table, built from the 32-byte avx2_repack_rows.
 */
#include "platform/compiler/avx512_intrinsics.h"

#include "convert/repack_rows_avx2.h"

namespace vyn::convert {

repack_kernels repack_kernels_avx512() { return repack::table<avx2_repack_rows>(); }

}  // namespace vyn::convert
