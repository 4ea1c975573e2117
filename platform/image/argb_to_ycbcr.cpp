/*
 * Converts rows of 8-bit ARGB pixels to packed 4:2:2 YCbCr using fixed-point weights. A conversion
 * is generated once from a matrix and a pixel range, which also picks the row function for the
 * given CPU flags; the image function then checks its arguments and runs that row function over
 * each line. Each pair of pixels keeps two luma values and shares one Cb and one Cr taken from the
 * pair's mean.
 */
#include "platform/image/argb_to_ycbcr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vyn::image {
namespace {

// 15 fractional bits keep every weight within a signed 16-bit word, which
// the vector rows multiply in pairs.
constexpr double one = 32768.0;

// Rounds to the nearest step, so 0.5 becomes 16384.
int32_t fixed(double v) { return static_cast<int32_t>(std::lround(v * one)); }

inline uint8_t clamp_to(int32_t v, uint8_t lo, uint8_t hi) { return static_cast<uint8_t>(std::clamp<int32_t>(v, lo, hi)); }

}  // namespace

// Sums of two pixels carry one more fractional bit, so a pair's mean is
// rounded once.
void argb_to_422_row_portable(const uint8_t* s, uint8_t* d, size_t pairs, const argb_to_ycbcr_conversion& c,
                              const int o[3]) {
    // Each base holds the bias plus half an output step, so the later shift rounds to nearest
    // instead of down. Chroma shifts by 16, not 15, because it works on sums of two pixels.
    const int32_t y_base = (c.y_bias << 15) + (1 << 14), c_base = (c.cbcr_bias << 16) + (1 << 15);
    for (size_t i = 0; i < pairs; ++i) {
        const uint8_t* p = s + 8 * i;
        const int32_t r0 = p[o[0]], g0 = p[o[1]], b0 = p[o[2]];
        const int32_t r1 = p[4 + o[0]], g1 = p[4 + o[1]], b1 = p[4 + o[2]];
        const int32_t rs = r0 + r1, gs = g0 + g1, bs = b0 + b1;
        uint8_t* q = d + 4 * i;
        // Bytes go out as Cb, Y0, Cr, Y1. With a BT.601 matrix, bias 128 and range maximum 240,
        // two pure blue pixels give (14392 * 510 + 8421376) >> 16 = 240.
        q[0] = clamp_to((c.cb_r * rs + c.cb_g * gs + c.cb_b * bs + c_base) >> 16, c.cbcr_min, c.cbcr_max);
        q[1] = clamp_to((c.y_r * r0 + c.y_g * g0 + c.y_b * b0 + y_base) >> 15, c.y_min, c.y_max);
        q[2] = clamp_to((c.cr_r * rs + c.cr_g * gs + c.cr_b * bs + c_base) >> 16, c.cbcr_min, c.cbcr_max);
        q[3] = clamp_to((c.y_r * r1 + c.y_g * g1 + c.y_b * b1 + y_base) >> 15, c.y_min, c.y_max);
    }
}

int generate_argb_to_ycbcr_conversion(ycbcr_matrix matrix, const ycbcr_pixel_range& range,
                                      argb_to_ycbcr_conversion* out, uint32_t cpu_flags) {
    // Checked before anything is written, so a rejected range leaves *out unchanged. The two
    // strict comparisons keep both scales positive.
    if (!out || range.y_range_max <= range.y_bias || range.cbcr_range_max <= range.cbcr_bias || range.y_min < 0 ||
        range.y_max > 255 || range.y_min > range.y_max || range.cbcr_min < 0 || range.cbcr_max > 255 ||
        range.cbcr_min > range.cbcr_max)
        return image_invalid_parameter;
    // Any matrix other than bt601 gets the BT.709 weights.
    const double kr = matrix == ycbcr_matrix::bt601 ? 0.299 : 0.2126;
    const double kb = matrix == ycbcr_matrix::bt601 ? 0.114 : 0.0722;
    const double kg = 1 - kr - kb;
    const double ys = (range.y_range_max - range.y_bias) / 255.0;
    // As in the inverse: a chroma range reaching 255 is the whole swing of
    // 127.5 codes about the bias.
    const double half_swing = range.cbcr_range_max == 255 ? 127.5 : range.cbcr_range_max - range.cbcr_bias;
    // With bias 128 and maximum 240 the scale is 112 / 127.5, about 0.878; with maximum 255 it is
    // exactly 1.
    const double cs = half_swing / 127.5;
    // Pb = (B - Y') / (2 (1 - kb)), Pr = (R - Y') / (2 (1 - kr)), each +-127.5 at most.
    const double pb = cs / (2 * (1 - kb)), pr = cs / (2 * (1 - kr));
    argb_to_ycbcr_row_fn row = argb_to_422_row_portable;
#if defined(__x86_64__) || defined(__i386__)
    // The caller vouches for the flags, as the processor is not queried here. AVX-512 is tested
    // last so that it wins when both are set.
    if (cpu_flags & image_cpu_avx2) row = argb_to_422_row_avx2;
    if (cpu_flags & image_cpu_avx512) row = argb_to_422_row_avx512;
#endif
    (void)cpu_flags;
    *out = {row, fixed(kr * ys),        fixed(kg * ys),        fixed(kb * ys),
            fixed(-kr * pb),       fixed(-kg * pb),       fixed((1 - kb) * pb),
            fixed((1 - kr) * pr),  fixed(-kg * pr),       fixed(-kb * pr),
            range.y_bias,          range.cbcr_bias,       static_cast<uint8_t>(range.y_min),
            static_cast<uint8_t>(range.y_max), static_cast<uint8_t>(range.cbcr_min),
            static_cast<uint8_t>(range.cbcr_max)};
    return image_no_error;
}

int convert_argb8888_to_422_cbycry8(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds, size_t width,
                                    size_t height, const argb_to_ycbcr_conversion& c, const uint8_t permute[4]) {
    if (width == 0 || height == 0) return image_no_error;
    if (!src || !dst || !permute || !c.row) return image_invalid_parameter;
    int offset[4] = {-1, -1, -1, -1};
    // permute[i] names the channel in source byte i: 0 alpha, 1 red, 2 green, 3 blue. For {3, 2,
    // 1, 0} red is at byte 2, green at 1 and blue at 0. A colour that is not named stays -1 and is
    // rejected; alpha is not needed.
    for (int i = 0; i < 4; ++i) offset[permute[i] & 3] = i;
    if (offset[1] < 0 || offset[2] < 0 || offset[3] < 0) return image_invalid_parameter;
    // Strides may be negative for bottom-up images, so magnitudes are compared. A single row never
    // uses its stride.
    if (height > 1 && (size_t(std::abs(ss)) < 4 * width || size_t(std::abs(ds)) < 2 * width))
        return image_invalid_parameter;
    // Only whole pairs are converted: a width of 5 gives two pairs, and the fifth pixel produces
    // no output.
    const size_t pairs = width / 2;
    const int rgb[3] = {offset[1], offset[2], offset[3]};
    for (size_t r = 0; r < height; ++r) c.row(src + ptrdiff_t(r) * ss, dst + ptrdiff_t(r) * ds, pairs, c, rgb);
    return image_no_error;
}

}  // namespace vyn::image
