#include "convert/delivery_repack_kernels_impl.h"
#include "convert/repack_rows_ssse3.h"

namespace vyn::convert {

delivery_repack_kernels delivery_repack_kernels_sse41() { return delivery::table<ssse3_repack_rows>(); }

}  // namespace vyn::convert
