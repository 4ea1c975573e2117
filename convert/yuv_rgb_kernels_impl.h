#pragma once
// The YUV to RGB family's rows and picture walks, built once portable and once
// per instruction set by the files that include this (internal linkage: see
// repack_kernels_impl.h).
#include <cstdint>

#include "convert/picture_walk.h"
#include "convert/yuv_rgb_arithmetic.h"
#include "convert/yuv_rgb_kernels.h"

namespace vyn::convert {
namespace {
namespace yuv_rgb {

struct scalar_rows {
    // One row of pairs: chroma sample k serves pixels 2k and 2k + 1; the fourth
    // byte is the alpha sample, or 255 without an alpha row.
    template <const yuv_rgb_matrix& m, rgb_order order, bool with_alpha>
    static void row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* d,
                    int32_t count) {
        const int32_t pairs = count / 2;
        for (int32_t k = 0; k < pairs; ++k) {
            const chroma_terms t = make_chroma_terms(m, u[k], v[k]);
            put_rgb_pixel<order>(d + 8 * k, y[2 * k], t, with_alpha ? a[2 * k] : uint8_t(255));
            put_rgb_pixel<order>(d + 8 * k + 4, y[2 * k + 1], t, with_alpha ? a[2 * k + 1] : uint8_t(255));
        }
    }
};

template <class R, const yuv_rgb_matrix& m, rgb_order order>
void yuva422p_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* d, int32_t count) {
    R::template row<m, order, true>(y, u, v, a, d, count);
}

template <class R, const yuv_rgb_matrix& m, rgb_order order>
void i420_to_rgb(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs, uint8_t* d,
                 int32_t ds, int32_t w, int32_t h) {
    if (ys == 0 || w < 2) return;
    for_each_420_row(h, [&](int32_t r, int32_t c) {
        R::template row<m, order, false>(row_at(y, ys, r), row_at(u, us, c), row_at(v, vs, c), nullptr,
                                         row_at(d, ds, r), w);
    });
}

template <class R, const yuv_rgb_matrix& m, rgb_order order>
void yuva422p_to_rgb(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                     const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    // One run only for an even width: with an odd one the run's pairs would
    // need more chroma samples than the rows hold.
    if (as_one_run(w % 2 == 0 && ys == w && as == w && us == ys / 2 && vs == ys / 2 &&
                       int64_t(ds) == 4 * int64_t(ys),
                   w, h,
                   [&](int32_t n) { R::template row<m, order, true>(y, u, v, a, d, n); }))
        return;
    if (ys == 0 || w < 2 || h < 1) return;
    for (int32_t r = 0; r < h; ++r)
        R::template row<m, order, true>(row_at(y, ys, r), row_at(u, us, r), row_at(v, vs, r), row_at(a, as, r),
                                        row_at(d, ds, r), w);
}

template <class R = scalar_rows>
yuv_rgb_kernels table() {
    return {i420_to_rgb<R, bt709, rgb_order::bgra>,     i420_to_rgb<R, bt709, rgb_order::rgba>,
            yuva422p_to_rgb<R, bt709, rgb_order::bgra>, yuva422p_to_rgb<R, bt709, rgb_order::rgba>,
            yuva422p_row<R, bt709, rgb_order::bgra>,    yuva422p_row<R, bt709, rgb_order::rgba>,
            yuva422p_row<R, bt601, rgb_order::bgra>};
}

}  // namespace yuv_rgb
}  // namespace
}  // namespace vyn::convert
