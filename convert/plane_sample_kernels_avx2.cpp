#include "convert/plane_sample_rows_avx2.h"

namespace vyn::convert {

plane_sample_kernels plane_sample_kernels_avx2() { return plane_sample::table<avx2_rows>(); }

}  // namespace vyn::convert
