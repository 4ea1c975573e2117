#include "convert/delivery_repack_kernels_impl.h"

namespace vyn::convert {

delivery_repack_kernels delivery_repack_kernels_sse41() { return delivery::table(); }

}  // namespace vyn::convert
