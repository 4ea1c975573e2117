#pragma once
// The constants the vector rows fold from a conversion: per channel, the luma
// bias, the chroma bias and the rounding in one 32-bit term, and the multiplier
// pairs that take a pixel pair's (Cb, Cr) or (Y0, Y1) words. Both vector widths
// read the same values, so their sums stay the portable kernel's.
//
// Internal linkage: the vector files include this, and a shared copy built with
// a wider set could serve every caller.
#include <cstdint>

#include "platform/image/ycbcr_to_argb.h"

namespace vyn::image {
namespace {

struct ycbcr_folded_terms {
    int32_t base_r, base_g, base_b;  // added to each channel's sum
    int32_t k_r, k_g, k_b;           // (Cb, Cr) word multipliers of each channel's chroma term
    int32_t k_y0, k_y1;              // (Y0, Y1) word multipliers of either pixel's luma term
};

// Two 16-bit multipliers in one 32-bit lane, low word first.
constexpr int32_t word_pair(int32_t low, int32_t high) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16 | static_cast<uint16_t>(low));
}

constexpr ycbcr_folded_terms folded_terms(const ycbcr_to_argb_conversion& c) {
    const int32_t luma = 4096 - int32_t{c.y_scale} * c.y_bias;
    return {luma - int32_t{c.r_cr} * c.cbcr_bias,
            luma + (int32_t{c.g_cb} + c.g_cr) * c.cbcr_bias,
            luma - int32_t{c.b_cb} * c.cbcr_bias,
            word_pair(0, c.r_cr),
            word_pair(c.g_cb, c.g_cr),
            word_pair(c.b_cb, 0),
            word_pair(c.y_scale, 0),
            word_pair(0, c.y_scale)};
}

}  // namespace
}  // namespace vyn::image
