#pragma once
// The BT.601 RGB with alpha to UYVY family: the walks and pair loops of the
// RGB to UYVY family with BT.601 pixel types, built once portable and once per
// instruction set (internal linkage: see repack_kernels_impl.h).
#include "convert/rgb_uyva_601_kernels.h"
#include "convert/rgb_uyvy_kernels_impl.h"
#include "convert/rgb_ycbcr_601_arithmetic.h"

namespace vyn::convert {
namespace {
namespace rgb_uyva_601 {

struct bgr4_601 : rgb_uyvy::bgr4 {
    using matrix = ycbcr_601;
    static uint8_t luma(int32_t r, int32_t g, int32_t b) { return luma_601(r, g, b); }
    static uint8_t cb(int32_t r, int32_t g, int32_t b) { return cb_601(r, g, b); }
    static uint8_t cr(int32_t r, int32_t g, int32_t b) { return cr_601(r, g, b); }
};
struct rgb4_601 : bgr4_601 {
    static constexpr int r = 0, b = 2;
};

// The pair loops of the RGB to UYVY family (scalar or vector) with these pixel types.
template <class P = rgb_uyvy::scalar_pairs>
rgb_uyva_601_kernels table() {
    using namespace rgb_uyvy;
    constexpr uyva_pairs_fn bgra = P::template pairs<bgr4_601, true>, rgba = P::template pairs<rgb4_601, true>;
    constexpr void (*over_black)(const uint8_t*, uint8_t*, int32_t) = P::template over_black<rgb4>;
    return {uyva_picture<bgr4_601, bgra>, uyva_picture<rgb4_601, rgba>, picture<over_black, 4>,
            uyva_row<bgr4_601, bgra>,     uyva_row_opaque<bgr4_601, bgra>, uyva_row<rgb4_601, rgba>,
            uyva_row_opaque<rgb4_601, rgba>, over_black};
}

}  // namespace rgb_uyva_601
}  // namespace
}  // namespace vyn::convert
