/*
 * Returns the shared semi-planar 4:2:2 table as compiled in this source file.
 */
#include "convert/semi_planar_422_kernels_impl.h"

namespace vyn::convert {

semi_planar_422_kernels semi_planar_422_kernels_avx2() { return semi_planar_422::table(); }

}  // namespace vyn::convert
