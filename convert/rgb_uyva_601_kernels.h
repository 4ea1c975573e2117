#pragma once
// 4-byte RGB pictures with alpha to UYVY: BGRA and RGBA with the BT.601
// weights of rgb_ycbcr_601_arithmetic.h to UYVY plus an alpha plane (with an
// optional all-opaque report), and RGBA composited over black with the BT.709
// weights to UYVY alone; and the rows behind them.
//
// Walks as those of rgb_uyvy_kernels.h: a pair of pixels gives U from its
// first pixel and V from its second, a picture of one row or whose rows lie
// back to back is one run whose pairs run on across row ends, and an odd run's
// last pixel is left as it was (UYVY and alpha). all_opaque, when not null,
// gets 1 when every alpha byte written is 255 (also when none was).
#include <cstdint>

#include "convert/rgb_uyvy_kernels.h"

namespace vyn::convert {

struct rgb_uyva_601_kernels {
    rgb_to_uyva_fn bgra_to_uyva_601;
    rgb_to_uyva_fn rgba_to_uyva_601;
    rgb_to_uyvy_fn rgba_to_uyvy;
    rgb_uyva_row_fn bgra_to_uyva_601_row;
    rgb_uyva_row_fn bgra_to_uyva_601_row_opaque;
    rgb_uyva_row_fn rgba_to_uyva_601_row;
    rgb_uyva_row_fn rgba_to_uyva_601_row_opaque;
    rgb_uyvy_row_fn rgba_to_uyvy_row;
};

rgb_uyva_601_kernels make_rgb_uyva_601_kernels(uint32_t mask);
const rgb_uyva_601_kernels& active_rgb_uyva_601_kernels();

rgb_uyva_601_kernels rgb_uyva_601_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
rgb_uyva_601_kernels rgb_uyva_601_kernels_sse41();
rgb_uyva_601_kernels rgb_uyva_601_kernels_avx2();
rgb_uyva_601_kernels rgb_uyva_601_kernels_avx512();
#endif

void bgra_to_uyva_601(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, uint8_t* alpha,
                      int32_t alpha_stride, int32_t width, int32_t height, uint8_t* all_opaque);
void rgba_to_uyva_601(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, uint8_t* alpha,
                      int32_t alpha_stride, int32_t width, int32_t height, uint8_t* all_opaque);
// The colour weighted by its alpha: A 0 gives U 128, Y 16, V 128.
void rgba_to_uyvy(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                  int32_t height);
void bgra_to_uyva_601_row(const uint8_t* src, uint8_t* dst, uint8_t* alpha, int32_t count);
void rgba_to_uyva_601_row(const uint8_t* src, uint8_t* dst, uint8_t* alpha, int32_t count);
// True when every alpha byte written is 255 (also when none was).
bool bgra_to_uyva_601_row_opaque(const uint8_t* src, uint8_t* dst, uint8_t* alpha, int32_t count);
bool rgba_to_uyva_601_row_opaque(const uint8_t* src, uint8_t* dst, uint8_t* alpha, int32_t count);
void rgba_to_uyvy_row(const uint8_t* src, uint8_t* dst, int32_t count);

}  // namespace vyn::convert
