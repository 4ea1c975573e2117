#pragma once
// Row kernels from UYVY (Cb, Y0, Cr, Y1 a pixel pair) to RGB layouts: with a
// separate alpha plane to BGRA or RGBA (6-bit fixed point), and to 24-bit
// B, G, R (8-bit fixed point). One table per set of processor features.
#include <cstdint>

#include "convert/yuv_rgb_arithmetic.h"

namespace vyn::tavicor {

using uyva_row_fn = void (*)(const uint8_t* source, const uint8_t* alpha, uint8_t* destination, int32_t count);
using uyvy_row_fn = void (*)(const uint8_t* source, uint8_t* destination, int32_t count);

// Alpha family: pairs while two pixels remain (an odd last pixel is left as it was).
void uyva_to_bgra_709_row_portable(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_bgra_601_row_portable(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_rgba_709_row_portable(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_rgba_601_row_portable(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
// 24-bit family: pairs too; an odd last pixel is left as it was, since its
// pair's Cr byte lies past count pixels of source.
void uyvy_to_rgb24_709_row_portable(const uint8_t* s, uint8_t* d, int32_t count);
void uyvy_to_rgb24_601_row_portable(const uint8_t* s, uint8_t* d, int32_t count);

#if defined(__x86_64__) || defined(__i386__)
void uyva_to_bgra_709_row_sse41(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_bgra_601_row_sse41(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_rgba_709_row_sse41(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_rgba_601_row_sse41(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyvy_to_rgb24_709_row_sse41(const uint8_t* s, uint8_t* d, int32_t count);
void uyvy_to_rgb24_601_row_sse41(const uint8_t* s, uint8_t* d, int32_t count);
void uyva_to_bgra_709_row_avx2(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_bgra_601_row_avx2(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_rgba_709_row_avx2(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_rgba_601_row_avx2(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyvy_to_rgb24_709_row_avx2(const uint8_t* s, uint8_t* d, int32_t count);
void uyvy_to_rgb24_601_row_avx2(const uint8_t* s, uint8_t* d, int32_t count);
void uyva_to_bgra_709_row_avx512(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_bgra_601_row_avx512(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_rgba_709_row_avx512(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_rgba_601_row_avx512(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyvy_to_rgb24_709_row_avx512(const uint8_t* s, uint8_t* d, int32_t count);
void uyvy_to_rgb24_601_row_avx512(const uint8_t* s, uint8_t* d, int32_t count);
#endif

struct uyvy_rgb_row_kernels {
    uyva_row_fn bgra_709, bgra_601, rgba_709, rgba_601;
    uyvy_row_fn rgb24_709, rgb24_601;
};

void fill_uyvy_rgb_row_kernels(uyvy_rgb_row_kernels& k, uint32_t flags);
const uyvy_rgb_row_kernels& active_uyvy_rgb_row_kernels();

// The named row kernels of this processor.
void uyva_to_bgra_709_row(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_bgra_601_row(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_rgba_709_row(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyva_to_rgba_601_row(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count);
void uyvy_to_rgb24_709_row(const uint8_t* s, uint8_t* d, int32_t count);
void uyvy_to_rgb24_601_row(const uint8_t* s, uint8_t* d, int32_t count);

// Matrix constants of the two families.
namespace rgb_rows_detail {
// The green and red weights of the library's YUV to RGB sets (blue's is 128 in both).
struct alpha_matrix { int gb, gr, rr; };
inline constexpr alpha_matrix alpha_709{convert::bt709.kg1, convert::bt709.kg2, convert::bt709.kr},
    alpha_601{convert::bt601.kg1, convert::bt601.kg2, convert::bt601.kr};
static_assert(convert::bt709.kb == 128 && convert::bt601.kb == 128);
// B = by*Y + bb*Cb + bc; G = gy*Y + gb*Cb + gr*Cr + gc; R = ry*Y + rr*Cr + rc.
struct rgb24_matrix { int by, bb, bc, gy, gb, gr, gc, ry, rr, rc; };
inline constexpr rgb24_matrix rgb24_709{299, 541, -73695, 298, -54, -136, 19635, 298, 459, -63240};
inline constexpr rgb24_matrix rgb24_601{298, 517, -70635, 298, -99, -207, 34680, 298, 409, -56865};
}  // namespace rgb_rows_detail

}  // namespace vyn::tavicor
