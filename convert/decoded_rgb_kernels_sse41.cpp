/*
 * Builds the decoded-picture to RGB table over the default yuv_rgb::scalar_rows.
 */
#include "convert/decoded_rgb_kernels_impl.h"

namespace vyn::convert {

decoded_rgb_kernels decoded_rgb_kernels_sse41() { return decoded_rgb::table(); }

}  // namespace vyn::convert
