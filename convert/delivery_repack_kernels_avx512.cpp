#include "platform/compiler/avx512_intrinsics.h"

#include "convert/delivery_repack_kernels_impl.h"
#include "convert/yuva444_rows_simd.h"
#include "convert/repack_rows_avx2.h"

namespace vyn::convert {

// The 256-bit 4:4:4 + alpha step: 512-bit unpacks would need a cross-lane permute per store.
delivery_repack_kernels delivery_repack_kernels_avx512() {
    return delivery::table<avx2_repack_rows, delivery::rows_with_yuva444_step<avx2_repack_rows, yuva444_pairs_avx2>>();
}

}  // namespace vyn::convert
