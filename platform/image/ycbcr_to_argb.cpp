/*
 * Turns a matrix and pixel range into fixed-point weights plus a row kernel, then converts 4:2:2
 * pictures by calling that kernel row by row. The portable row defines the arithmetic that the
 * AVX2 row reproduces, and that row also calls it for leftover pixels. A change to rounding or
 * clamping here must therefore be matched there.
 */
#include "platform/image/ycbcr_to_argb.h"

#include <algorithm>
#include <cmath>

namespace vyn::image {
namespace {

constexpr double one = 8192.0;

// A signed word with 13 fractional bits holds factors below 4. BT.709 video range needs about
// 2.112 for blue from Cb, stored as 17305.
int16_t fixed(double v) { return static_cast<int16_t>(std::lround(v * one)); }

inline uint8_t clamp_byte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

int generate_ycbcr_to_argb_conversion(ycbcr_matrix matrix, const ycbcr_pixel_range& range,
                                      ycbcr_to_argb_conversion* out, uint32_t cpu_flags) {
    // The first two tests keep both divisors below positive; a refused range leaves out untouched.
    if (!out || range.y_range_max <= range.y_bias || range.cbcr_range_max <= range.cbcr_bias ||
        range.y_min < 0 || range.y_max > 255 || range.y_min > range.y_max || range.cbcr_min < 0 ||
        range.cbcr_max > 255 || range.cbcr_min > range.cbcr_max)
        return image_invalid_parameter;
    const double kr = matrix == ycbcr_matrix::bt601 ? 0.299 : 0.2126;
    const double kb = matrix == ycbcr_matrix::bt601 ? 0.114 : 0.0722;
    const double kg = 1 - kr - kb;
    // Video range gives 255 / (235 - 16), about 1.1644, stored as 9539.
    const double ys = 255.0 / (range.y_range_max - range.y_bias);
    // Half the chroma swing maps to 0.5. A range reaching 255 is the whole
    // 8-bit swing, 255 codes about the bias: its half is 127.5 codes.
    const double half_swing = range.cbcr_range_max == 255 ? 127.5 : range.cbcr_range_max - range.cbcr_bias;
    const double cs = 127.5 / half_swing;
    // The pointer also identifies the kernel: convert_nv12_to_argb8888 compares it to choose a
    // two-plane row.
    out->row = ycbcr_422_to_argb_row_for(cpu_flags);
    out->y_scale = fixed(ys);
    out->r_cr = fixed(2 * (1 - kr) * cs);
    // Green comes from solving the luma equation, hence the division by kg; both weights are
    // stored positive and the rows subtract them.
    out->g_cb = fixed(2 * kb * (1 - kb) / kg * cs);
    out->g_cr = fixed(2 * kr * (1 - kr) / kg * cs);
    out->b_cb = fixed(2 * (1 - kb) * cs);
    out->y_bias = static_cast<int16_t>(range.y_bias);
    out->cbcr_bias = static_cast<int16_t>(range.cbcr_bias);
    out->y_min = static_cast<uint8_t>(range.y_min);
    out->y_max = static_cast<uint8_t>(range.y_max);
    out->cbcr_min = static_cast<uint8_t>(range.cbcr_min);
    out->cbcr_max = static_cast<uint8_t>(range.cbcr_max);
    return image_no_error;
}

void ycbcr_422_to_argb_row_portable(const uint8_t* s, uint8_t* d, size_t pixels, const ycbcr_to_argb_conversion& c,
                                    const uint8_t permute[4], uint8_t alpha) {
    const int32_t half = 1 << 12;
    for (size_t p = 0; p < pixels; ++p) {
        // Both pixels of a pair read the same four bytes, so an odd last pixel still needs its
        // whole pair in the source.
        const uint8_t* pair = s + 4 * (p / 2);
        const int32_t y = std::clamp<int32_t>(pair[1 + 2 * (p & 1)], c.y_min, c.y_max) - c.y_bias;
        const int32_t cb = std::clamp<int32_t>(pair[0], c.cbcr_min, c.cbcr_max) - c.cbcr_bias;
        const int32_t cr = std::clamp<int32_t>(pair[2], c.cbcr_min, c.cbcr_max) - c.cbcr_bias;
        // Adding half before the shift rounds to nearest. With video range, Y 235 and neutral
        // chroma give 9539 * 219 + 4096 = 2093137, and >> 13 yields 255.
        const int32_t l = c.y_scale * y + half;
        const uint8_t ch[4] = {alpha, clamp_byte((l + c.r_cr * cr) >> 13),
                               clamp_byte((l - c.g_cb * cb - c.g_cr * cr) >> 13), clamp_byte((l + c.b_cb * cb) >> 13)};
        // The mask keeps the index inside ch whatever permute holds.
        for (int i = 0; i < 4; ++i) d[4 * p + i] = ch[permute[i] & 3];
    }
}

ycbcr_row_fn ycbcr_422_to_argb_row_for(uint32_t flags) {
#if defined(__x86_64__) || defined(__i386__)
    // Widest first, because flags can carry several of these bits at once.
    if (flags & image_cpu_avx512) return ycbcr_422_to_argb_row_avx512;
    if (flags & image_cpu_avx2) return ycbcr_422_to_argb_row_avx2;
    if (flags & image_cpu_sse41) return ycbcr_422_to_argb_row_sse41;
#endif
    (void)flags;
    return ycbcr_422_to_argb_row_portable;
}

int convert_422_cbycry8_to_argb8888(const image_buffer& source, const image_buffer& destination,
                                    const ycbcr_to_argb_conversion& conversion, const uint8_t permute[4],
                                    uint8_t alpha) {
    // Source rows are measured in whole pairs: width 5 needs 12 source bytes and 20 destination
    // bytes.
    if (!source.data || !destination.data || !permute || !conversion.row || source.width != destination.width ||
        source.height != destination.height || source.row_bytes < (source.width + 1) / 2 * 4 ||
        destination.row_bytes < destination.width * 4)
        return image_invalid_parameter;
    const uint8_t* s = static_cast<const uint8_t*>(source.data);
    uint8_t* d = static_cast<uint8_t*>(destination.data);
    for (size_t r = 0; r < source.height; ++r)
        conversion.row(s + r * source.row_bytes, d + r * destination.row_bytes, source.width, conversion, permute, alpha);
    return image_no_error;
}

}  // namespace vyn::image
