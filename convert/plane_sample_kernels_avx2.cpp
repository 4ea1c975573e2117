/*
 * Instantiates the shared portable rows under this source's own compiler flags.
 */
#include "convert/plane_sample_kernels_impl.h"

namespace vyn::convert {

plane_sample_kernels plane_sample_kernels_avx2() { return plane_sample::table(); }

}  // namespace vyn::convert
