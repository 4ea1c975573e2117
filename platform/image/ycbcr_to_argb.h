#pragma once
// Studio-range 8-bit 4:2:2 (Cb, Y0, Cr, Y1 a pixel pair) to full-range 8-bit
// four-channel pixels with a named matrix and pixel range, rounded to nearest.
// A conversion description is generated once and read by any number of threads.
#include <cstddef>
#include <cstdint>

namespace vyn::image {

enum class ycbcr_matrix : int { bt601, bt709 };

struct ycbcr_pixel_range {
    int32_t y_bias, cbcr_bias;
    int32_t y_range_max, cbcr_range_max;
    int32_t y_max, y_min, cbcr_max, cbcr_min;
};

struct ycbcr_to_argb_conversion;
// Row kernels: pixels of one row.
using ycbcr_row_fn = void (*)(const uint8_t* source, uint8_t* destination, size_t pixels,
                              const ycbcr_to_argb_conversion& conversion, const uint8_t permute[4], uint8_t alpha);

// Fixed point, 13 fractional bits, and the row kernel chosen when it was generated.
struct ycbcr_to_argb_conversion {
    ycbcr_row_fn row;
    int16_t y_scale;
    int16_t r_cr, g_cb, g_cr, b_cb;  // g terms are subtracted
    int16_t y_bias, cbcr_bias;
    uint8_t y_min, y_max, cbcr_min, cbcr_max;
};

struct image_buffer {
    void* data;
    size_t height, width, row_bytes;
};

// image_generation_failed: the conversion description could not be made.
enum : int { image_no_error = 0, image_invalid_parameter = -1, image_generation_failed = -2 };

// Processor features the kernels may use (the same bits as vyn::cpu's).
enum : uint32_t { image_cpu_sse41 = 1u << 0, image_cpu_avx2 = 1u << 1, image_cpu_avx512 = 1u << 4 };

int generate_ycbcr_to_argb_conversion(ycbcr_matrix matrix, const ycbcr_pixel_range& range,
                                      ycbcr_to_argb_conversion* out, uint32_t cpu_flags);

// permute[i]: the channel (0 alpha, 1 red, 2 green, 3 blue) of output byte i;
// alpha is the value of the alpha channel. An odd width converts its last pixel
// with the chroma of its pair, which the source row must hold.
int convert_422_cbycry8_to_argb8888(const image_buffer& source, const image_buffer& destination,
                                    const ycbcr_to_argb_conversion& conversion, const uint8_t permute[4],
                                    uint8_t alpha);

void ycbcr_422_to_argb_row_portable(const uint8_t* source, uint8_t* destination, size_t pixels,
                                    const ycbcr_to_argb_conversion& conversion, const uint8_t permute[4], uint8_t alpha);
#if defined(__x86_64__) || defined(__i386__)
void ycbcr_422_to_argb_row_sse41(const uint8_t* source, uint8_t* destination, size_t pixels,
                                 const ycbcr_to_argb_conversion& conversion, const uint8_t permute[4], uint8_t alpha);
void ycbcr_422_to_argb_row_avx2(const uint8_t* source, uint8_t* destination, size_t pixels,
                                const ycbcr_to_argb_conversion& conversion, const uint8_t permute[4], uint8_t alpha);
void ycbcr_422_to_argb_row_avx512(const uint8_t* source, uint8_t* destination, size_t pixels,
                                  const ycbcr_to_argb_conversion& conversion, const uint8_t permute[4], uint8_t alpha);
// The same conversion and bytes from a luma row and its (Cb, Cr) row, for the
// AVX2 and AVX-512 rows' conversions: an even number of pixels, or an odd one
// whose pair the chroma row holds. may_stream lets long rows bypass the caches.
void ycbcr_420sp_to_argb_row_avx2(const uint8_t* luma, const uint8_t* cbcr, uint8_t* destination, size_t pixels,
                                  const ycbcr_to_argb_conversion& conversion, const uint8_t permute[4],
                                  uint8_t alpha, bool may_stream);
void ycbcr_420sp_to_argb_row_avx512(const uint8_t* luma, const uint8_t* cbcr, uint8_t* destination, size_t pixels,
                                    const ycbcr_to_argb_conversion& conversion, const uint8_t permute[4],
                                    uint8_t alpha, bool may_stream);
#endif

// The row kernel for the features in flags.
ycbcr_row_fn ycbcr_422_to_argb_row_for(uint32_t flags);

}  // namespace vyn::image
