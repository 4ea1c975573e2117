/*
 * Builds the delivery repack table over the AVX2 rows, replacing only the I420 to 4:4:4 row with
 * an AVX-512 step.
 */
#include "platform/compiler/avx512_intrinsics.h"

#include "convert/delivery_repack_kernels_impl.h"
#include "convert/yuva444_rows_simd.h"
#include "convert/repack_rows_avx2.h"

namespace vyn::convert {

delivery_repack_kernels delivery_repack_kernels_avx512() {
    using rows = delivery::rows_with_yuva444_step<avx2_repack_rows, yuva444_pairs_avx512>;
    return delivery::table<avx2_repack_rows, rows>();
}

}  // namespace vyn::convert
