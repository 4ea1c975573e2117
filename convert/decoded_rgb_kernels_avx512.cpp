/*
 * Builds the decoded-picture to RGB table from the shared walks over avx512_rows.
 */
#include "convert/decoded_rgb_kernels_impl.h"
#include "convert/yuv_rgb_rows_avx512.h"

namespace vyn::convert {

decoded_rgb_kernels decoded_rgb_kernels_avx512() { return decoded_rgb::table<avx512_rows>(); }

}  // namespace vyn::convert
