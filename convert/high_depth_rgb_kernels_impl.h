#pragma once
// The 16-bit-word to RGB family's walks, built once portable and once per
// instruction set by the files that include this (internal linkage: see
// repack_kernels_impl.h). The 10-bit rows of the decoded-picture family serve
// with other coefficients; R is the YUV to RGB family's row build.
#include <cstdint>

#include "convert/decoded_rgb_kernels_impl.h"
#include "convert/high_depth_rgb_kernels.h"

namespace vyn::convert {
namespace {
namespace high_depth_rgb {

template <class R, rgb_order order>
void p216_to_rgb(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                 int32_t h) {
    if (h < 1 || w < 2) return;
    for (int32_t r = 0; r < h; ++r)
        decoded_rgb::ten_bit_row<R, decoded_rgb::p010, bt2020, order>(row_at(y, ys, r), row_at(uv, uvs, r), nullptr,
                                                                      row_at(d, ds, r), w / 2);
}

template <class R = yuv_rgb::scalar_rows>
high_depth_rgb_kernels table() {
    using o = rgb_order;
    return {decoded_rgb::yuv420p10_to_rgb<R, bt709_10bit, o::bgra>,
            decoded_rgb::yuv420p10_to_rgb<R, bt709_10bit, o::rgba>,
            decoded_rgb::p010_to_rgb<R, bt709_10bit, o::bgra>,
            decoded_rgb::p010_to_rgb<R, bt709_10bit, o::rgba>,
            p216_to_rgb<R, o::rgba>};
}

}  // namespace high_depth_rgb
}  // namespace
}  // namespace vyn::convert
