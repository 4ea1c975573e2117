#pragma once
// What the vector RGB to 4:2:2 rows take from a conversion: per 16-byte lane,
// the byte picks that make each pixel's 32-bit lane the words (R, G) and
// (B, 0); the weight pairs those words multiply; and the bases holding the
// bias and the rounding. Both vector widths read the same values, so their
// sums stay the portable row's.
//
// Internal linkage: the vector files include this (see ycbcr_folded_terms.h).
#include <cstdint>

#include "platform/image/argb_to_ycbcr.h"
#include "platform/image/ycbcr_folded_terms.h"

namespace vyn::image {
namespace {

struct argb_to_ycbcr_terms {
    alignas(16) int8_t take_rg[16], take_b[16];  // byte picks for four pixels
    int32_t y_rg, y_b, cb_rg, cb_b, cr_rg, cr_b;  // weight pairs, low word first
    int32_t y_base, c_base;
};

inline argb_to_ycbcr_terms terms_of(const argb_to_ycbcr_conversion& c, const int o[3]) {
    argb_to_ycbcr_terms t{};
    for (int p = 0; p < 4; ++p) {
        const int8_t none = -128;
        const int8_t at[8] = {int8_t(4 * p + o[0]), none, int8_t(4 * p + o[1]), none, int8_t(4 * p + o[2]), none,
                              none, none};
        for (int i = 0; i < 4; ++i) t.take_rg[4 * p + i] = at[i], t.take_b[4 * p + i] = at[4 + i];
    }
    t.y_rg = word_pair(c.y_r, c.y_g), t.y_b = word_pair(c.y_b, 0);
    t.cb_rg = word_pair(c.cb_r, c.cb_g), t.cb_b = word_pair(c.cb_b, 0);
    t.cr_rg = word_pair(c.cr_r, c.cr_g), t.cr_b = word_pair(c.cr_b, 0);
    t.y_base = (c.y_bias << 15) + (1 << 14);
    t.c_base = (c.cbcr_bias << 16) + (1 << 15);
    return t;
}

}  // namespace
}  // namespace vyn::image
