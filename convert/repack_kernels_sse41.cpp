#include "convert/repack_kernels_impl.h"

namespace vyn::convert {

repack_kernels repack_kernels_sse41() { return repack::table(); }

}  // namespace vyn::convert
