/*
 * Builds the delivery repack table from the shared walks over avx2_repack_rows.
 */
#include "convert/delivery_repack_kernels_impl.h"
#include "convert/repack_rows_avx2.h"

namespace vyn::convert {

delivery_repack_kernels delivery_repack_kernels_avx2() { return delivery::table<avx2_repack_rows>(); }

}  // namespace vyn::convert
