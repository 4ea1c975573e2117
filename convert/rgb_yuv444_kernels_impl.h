#pragma once
// The RGB to packed 4:4:4 family's rows and walk, built once portable and once
// per instruction set (internal linkage: see repack_kernels_impl.h).
#include <cstdint>

#include "convert/picture_walk.h"
#include "convert/rgb_ycbcr_601_arithmetic.h"
#include "convert/rgb_yuv444_kernels.h"

namespace vyn::convert {
namespace {
namespace rgb_yuv444 {

// Where red and blue sit in the source pixel, and whether its fourth byte is
// an alpha to keep (yuva out) or never read (AYUV out, alpha 255).
struct bgra {
    static constexpr int r = 2, b = 0;
    static constexpr bool alpha = true;
};
struct rgba {
    static constexpr int r = 0, b = 2;
    static constexpr bool alpha = true;
};
struct bgrx : bgra {
    static constexpr bool alpha = false;
};
struct rgbx : rgba {
    static constexpr bool alpha = false;
};

struct scalar_rows {
    template <class S, class M>
    static void row(const uint8_t* s, uint8_t* d, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* p = s + 4 * size_t(i);
            const int32_t r = p[S::r], g = p[1], b = p[S::b];
            const uint8_t y = M::y(r, g, b), u = M::cb(r, g, b), v = M::cr(r, g, b);
            const uint8_t a = S::alpha ? p[3] : uint8_t(255);
            uint8_t* q = d + 4 * size_t(i);
            q[0] = S::alpha ? y : v;
            q[1] = u;
            q[2] = S::alpha ? v : y;
            q[3] = a;
        }
    }
};

template <class R, class S, class M>
void row(const uint8_t* s, uint8_t* d, uint32_t count) {
    R::template row<S, M>(s, d, count);
}

template <class R, class S, class M>
void picture(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint32_t w, int32_t h) {
    const int64_t packed = 4 * int64_t(w);
    if (packed == ss && packed == ds) {
        const int64_t n = int64_t(w) * h;
        if (n <= 0) return;
        if (n <= INT32_MAX) return row<R, S, M>(s, d, uint32_t(n));
    }
    if (h < 1 || w == 0) return;
    for (int32_t r = 0; r < h; ++r) row<R, S, M>(row_at(s, ss, r), row_at(d, ds, r), w);
}

template <class R = scalar_rows>
rgb_yuv444_kernels table() {
    using m6 = ycbcr_601;
    using m7 = ycbcr_709;
    return {picture<R, bgra, m6>, picture<R, bgra, m7>, picture<R, rgba, m6>, picture<R, rgba, m7>,
            picture<R, bgrx, m6>, picture<R, bgrx, m7>, picture<R, rgbx, m6>, picture<R, rgbx, m7>,
            row<R, bgra, m6>,     row<R, bgra, m7>,     row<R, rgba, m6>,     row<R, rgba, m7>,
            row<R, bgrx, m6>,     row<R, bgrx, m7>,     row<R, rgbx, m6>,     row<R, rgbx, m7>};
}

}  // namespace rgb_yuv444
}  // namespace
}  // namespace vyn::convert
