#pragma once
// Full-range 8-bit four-channel pixels to 8-bit 4:2:2 (Cb, Y0, Cr, Y1 a pixel
// pair) with a named matrix and pixel range, rounded to nearest; a pair's Cb
// and Cr are the rounded mean of its two pixels' values. A conversion
// description is generated once and read by any number of threads.
#include <cstddef>
#include <cstdint>

#include "platform/image/ycbcr_to_argb.h"

namespace vyn::image {

struct argb_to_ycbcr_conversion;
// Row kernels: pairs of one row; offsets[0..2] the bytes of red, green, blue.
using argb_to_ycbcr_row_fn = void (*)(const uint8_t* source, uint8_t* destination, size_t pairs,
                                      const argb_to_ycbcr_conversion& conversion, const int offsets[3]);

// Weights with 15 fractional bits (the range's scale folded in; each within
// a signed 16-bit word), and the row kernel chosen when it was generated.
struct argb_to_ycbcr_conversion {
    argb_to_ycbcr_row_fn row;
    int32_t y_r, y_g, y_b;
    int32_t cb_r, cb_g, cb_b;
    int32_t cr_r, cr_g, cr_b;
    int32_t y_bias, cbcr_bias;
    uint8_t y_min, y_max, cbcr_min, cbcr_max;
};

// cpu_flags as in generate_ycbcr_to_argb_conversion.
int generate_argb_to_ycbcr_conversion(ycbcr_matrix matrix, const ycbcr_pixel_range& range,
                                      argb_to_ycbcr_conversion* out, uint32_t cpu_flags);

void argb_to_422_row_portable(const uint8_t* source, uint8_t* destination, size_t pairs,
                              const argb_to_ycbcr_conversion& conversion, const int offsets[3]);
#if defined(__x86_64__) || defined(__i386__)
void argb_to_422_row_avx2(const uint8_t* source, uint8_t* destination, size_t pairs,
                          const argb_to_ycbcr_conversion& conversion, const int offsets[3]);
void argb_to_422_row_avx512(const uint8_t* source, uint8_t* destination, size_t pairs,
                            const argb_to_ycbcr_conversion& conversion, const int offsets[3]);
#endif

// permute[i]: the channel (0 alpha, 1 red, 2 green, 3 blue) that source byte i
// holds, as in convert_422_cbycry8_to_argb8888 on the output side; alpha is
// not read. Strides are signed. Whole pairs: an odd width's last pixel is left
// as it was. A width or height of 0 writes nothing and succeeds; a missing
// plane, a permute map without all three colours, or a row that does not fit
// its stride is refused (image_invalid_parameter) and nothing is written.
int convert_argb8888_to_422_cbycry8(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                                    size_t width, size_t height, const argb_to_ycbcr_conversion& conversion,
                                    const uint8_t permute[4]);

}  // namespace vyn::image
