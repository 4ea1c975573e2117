#pragma once
// Two whole-picture kernels on 4-byte pixels: an 8-bit grey (or alpha) plane
// spread to g, g, g, 255 (BGRA, RGBA, BGRX or RGBX alike), and 4-byte pixels
// copied with the fourth byte, the alpha, stretched from video to full range
// (alpha_range_arithmetic.h).
//
// Arguments: source (pointer, signed stride), destination (pointer, signed
// stride), width, height. A picture of one row, or whose strides both equal
// their packed rows, is one run of width x height pixels; otherwise height
// rows of width pixels. Bytes beyond a row's pixels are never touched.
#include <cstdint>

namespace vyn::convert {

using gray_alpha_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                               int32_t width, int32_t height);

struct gray_alpha_kernels {
    gray_alpha_fn gray8_to_bgra;
    gray_alpha_fn bgra_alpha_to_full_range;
};

gray_alpha_kernels make_gray_alpha_kernels(uint32_t mask);
const gray_alpha_kernels& active_gray_alpha_kernels();

gray_alpha_kernels gray_alpha_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
gray_alpha_kernels gray_alpha_kernels_sse41();
gray_alpha_kernels gray_alpha_kernels_avx2();
gray_alpha_kernels gray_alpha_kernels_avx512();
#endif

void gray8_to_bgra(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                   int32_t height);
void bgra_alpha_to_full_range(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                              int32_t width, int32_t height);

}  // namespace vyn::convert
