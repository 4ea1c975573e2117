#pragma once
// 4-byte and 24-bit RGB pictures to UYVY with the arithmetic of
// rgb_ycbcr_arithmetic.h: BGRX and RGBX to UYVY, BGRA and RGBA to UYVY with an
// alpha plane, BGRA composited over black to UYVY, 24-bit B, G, R to UYVY; and
// the rows behind the alpha and over-black pictures.
//
// A pair of pixels gives U from its first pixel, V from its second. A picture
// whose rows lie back to back (or of one row) is one run, whose pairs run on
// across row ends; an odd run's last pixel is left as it was (UYVY and alpha).
// all_opaque, when not null, gets 1 when every alpha byte written is 255.
#include <cstdint>

namespace vyn::convert {

using rgb_to_uyvy_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                int32_t width, int32_t height);
using rgb_to_uyva_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                uint8_t* alpha, int32_t alpha_stride, int32_t width, int32_t height,
                                uint8_t* all_opaque);
// (source pixels, UYVY, alpha, pixels): 1, or for the _opaque rows 1 when
// every alpha byte written is 255 (also when none was), else 0.
using rgb_uyva_row_fn = int32_t (*)(const uint8_t* src, uint8_t* dst, uint8_t* alpha, int32_t count);
using rgb_uyvy_row_fn = void (*)(const uint8_t* src, uint8_t* dst, int32_t count);

struct rgb_uyvy_kernels {
    rgb_to_uyvy_fn bgrx_to_uyvy;
    rgb_to_uyvy_fn rgbx_to_uyvy;
    rgb_to_uyva_fn bgra_to_uyva;
    rgb_to_uyva_fn rgba_to_uyva;
    rgb_to_uyvy_fn bgra_to_uyvy_over_black;
    rgb_to_uyvy_fn bgr24_to_uyvy_709;
    rgb_uyva_row_fn bgra_to_uyva_row;
    rgb_uyva_row_fn bgra_to_uyva_row_opaque;
    rgb_uyva_row_fn rgba_to_uyva_row;
    rgb_uyva_row_fn rgba_to_uyva_row_opaque;
    rgb_uyvy_row_fn bgra_to_uyvy_over_black_row;
};

rgb_uyvy_kernels make_rgb_uyvy_kernels(uint32_t mask);
const rgb_uyvy_kernels& active_rgb_uyvy_kernels();

rgb_uyvy_kernels rgb_uyvy_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
rgb_uyvy_kernels rgb_uyvy_kernels_sse41();
rgb_uyvy_kernels rgb_uyvy_kernels_avx2();
rgb_uyvy_kernels rgb_uyvy_kernels_avx512();
#endif

void bgrx_to_uyvy(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                  int32_t height);
void rgbx_to_uyvy(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                  int32_t height);
void bgra_to_uyva(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, uint8_t* alpha,
                  int32_t alpha_stride, int32_t width, int32_t height, uint8_t* all_opaque);
void rgba_to_uyva(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, uint8_t* alpha,
                  int32_t alpha_stride, int32_t width, int32_t height, uint8_t* all_opaque);
// The colour weighted by its alpha; no alpha plane.
void bgra_to_uyvy_over_black(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                             int32_t width, int32_t height);
// Source rows of 3 x width bytes, B, G, R a pixel.
void bgr24_to_uyvy_709(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                       int32_t height);
int32_t bgra_to_uyva_row(const uint8_t* src, uint8_t* dst, uint8_t* alpha, int32_t count);
int32_t bgra_to_uyva_row_opaque(const uint8_t* src, uint8_t* dst, uint8_t* alpha, int32_t count);
int32_t rgba_to_uyva_row(const uint8_t* src, uint8_t* dst, uint8_t* alpha, int32_t count);
int32_t rgba_to_uyva_row_opaque(const uint8_t* src, uint8_t* dst, uint8_t* alpha, int32_t count);
void bgra_to_uyvy_over_black_row(const uint8_t* src, uint8_t* dst, int32_t count);

}  // namespace vyn::convert
