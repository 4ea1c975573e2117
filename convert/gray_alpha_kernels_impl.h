#pragma once
// The grey and alpha range family's rows and walk, built once portable and
// once per instruction set (internal linkage: see repack_kernels_impl.h).
#include <cstdint>

#include "convert/alpha_range_arithmetic.h"
#include "convert/gray_alpha_kernels.h"
#include "convert/picture_walk.h"

namespace vyn::convert {
namespace {
namespace gray_alpha {

struct scalar_rows {
    static void gray_row(const uint8_t* s, uint8_t* d, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = s[i];
            d[4 * i + 3] = 255;
        }
    }
    // The formula rather than a table of 256 values: in vector lanes it is a
    // few multiplies and compares, a table would be a gather a pixel.
    static void alpha_row(const uint8_t* s, uint8_t* d, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t b = s[4 * i], g = s[4 * i + 1], r = s[4 * i + 2], a = s[4 * i + 3];
            d[4 * i] = b;
            d[4 * i + 1] = g;
            d[4 * i + 2] = r;
            d[4 * i + 3] = alpha_to_full_range(a);
        }
    }
};

// Vector rows run where the destination is the source itself or lies apart
// from it; other overlaps go pixel by pixel in order.
inline bool vector_safe(const uint8_t* s, int64_t s_bytes, const uint8_t* d, int64_t d_bytes) {
    return s == d || d + d_bytes <= s || s + s_bytes <= d;
}

template <void (*row)(const uint8_t*, uint8_t*, int32_t), int src_bytes>
void picture(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    for_each_run(int64_t(ss) == src_bytes * int64_t(w) && int64_t(ds) == 4 * int64_t(w), w, h,
                 [&](int32_t r, int32_t n) { row(row_at(s, ss, r), row_at(d, ds, r), n); });
}

template <class R = scalar_rows>
gray_alpha_kernels table() {
    return {picture<R::gray_row, 1>, picture<R::alpha_row, 4>};
}

}  // namespace gray_alpha
}  // namespace
}  // namespace vyn::convert
