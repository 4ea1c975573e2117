/*
 * Instantiates the delivery table for SSE4.1 from the SSSE3 repack rows and a variant of them with
 * an SSE2 yuva444 step.
 */
#include "convert/delivery_repack_kernels_impl.h"
#include "convert/yuva444_rows_simd.h"
#include "convert/repack_rows_ssse3.h"

namespace vyn::convert {

delivery_repack_kernels delivery_repack_kernels_sse41() {
    return delivery::table<ssse3_repack_rows, delivery::rows_with_yuva444_step<ssse3_repack_rows, yuva444_pairs_sse2>>();
}

}  // namespace vyn::convert
